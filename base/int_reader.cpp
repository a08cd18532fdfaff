/*
 * Parses a text in one pass and reports failure as an empty optional, which StrToIntDef replaces
 * with the caller's fallback.
 */
#include "base/int_reader.h"

namespace pixreel {

std::optional<int32_t> ReadInt32(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Empty text, or a sign or prefix without digits, is no number.
  if (i >= s.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + digit;
    // Checked after each digit, so value cannot overflow however long the text is. Decimal lets
    // 2147483648 through here, as it is valid after a minus sign; the positive case is refused
    // below.
    if (hex ? value > 0xFFFFFFFFull : value > 2147483648ull) return std::nullopt;
  }
  if (hex) {
    uint32_t bits = static_cast<uint32_t>(value);
    // Negates modulo 2^32: "-$1" gives 0xFFFFFFFF, which is -1.
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(value));
  if (value > 2147483647ull) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  auto v = ReadInt32(text);
  return v ? *v : fallback;
}

}  // namespace pixreel
