/*
 * Byte-wise helpers that do not consult the locale: letter case covers A to Z only, and bytes from
 * 0x80 up pass unchanged.
 */
#include "base/text.h"

#include <charconv>

namespace pixreel {

std::string Trim(std::string_view s) { return std::string(TrimmedView(s)); }

std::string_view TrimmedView(std::string_view s) {
  // The casts below matter where char is signed: 0xE4 would be negative there and be trimmed as a
  // blank. An all-blank text ends with b equal to e, an empty view.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HoldsControlByte(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControlByte(c) && c != '\t') return true;
  }
  return false;
}

bool HoldsControlOrBlank(std::string_view s) {
  for (char c : s)
    if (IsControlOrBlank(static_cast<unsigned char>(c))) return true;
  return false;
}

std::string IntToStr(long long v) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace pixreel
