// ReadInt32 over arbitrary text, checked against std::from_chars.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/int_reader.h"

namespace {

// Only leading spaces are skipped, then one sign, then one base prefix, in that order: "-$10"
// gives -16.
std::optional<int32_t> Reference(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X')) {
    base = 16;
    s.remove_prefix(1);
  } else if (s.starts_with("0x") || s.starts_with("0X")) {
    base = 16;
    s.remove_prefix(2);
  }
  // from_chars takes no sign or prefix of its own here.
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Trailing characters fail as overflow does, so "12 " has no value.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  // Hex covers all 32 bits and wraps: "$FFFFFFFF" gives -1, and "-$1" is 0 - 1 in unsigned
  // arithmetic, also -1.
  if (base == 16) {
    if (v > 0xFFFFFFFFull) return std::nullopt;
    uint32_t bits = static_cast<uint32_t>(v);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  // The negative range reaches one further than the positive. Negating in 64 bits keeps
  // "-2147483648" from overflowing.
  if (negative) {
    if (v > 2147483648ull) return std::nullopt;
    return static_cast<int32_t>(-static_cast<int64_t>(v));
  }
  if (v > 2147483647ull) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<int32_t> got = pixreel::ReadInt32(text);
  if (got != Reference(text)) std::abort();
  // The default must come back exactly when ReadInt32 finds no value; text that reads as 12345
  // gives the same result either way.
  if (pixreel::StrToIntDef(text, 12345) != got.value_or(12345)) std::abort();
  return 0;
}
