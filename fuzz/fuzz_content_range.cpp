// ContentRangeStart and ContentRangeLength over arbitrary values, against
// the grammar of RFC 9110 section 14.4 read here on its own: "bytes"
// (letter case aside), one space, then "first-last/complete", "first-last/*"
// or "*/complete", digits only, first <= last < complete. An invalid value
// names no start, so that no part is joined at a wrong place. Then values
// made here from three numbers of the input.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "engine/http/content_range.h"

namespace {

// Digits alone, as a 64-bit count.
std::optional<int64_t> Digits(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct TWanted {
  int64_t Start = -1;
  int64_t Length = -1;
};

TWanted Wanted(std::string_view value) {
  const std::string v = pixreel::Trim(value);
  std::string_view s = v;
  if (s.size() < 6 || !pixreel::SameTextAscii(s.substr(0, 6), "bytes ")) return {};
  s.remove_prefix(6);
  const size_t slash = s.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view range = s.substr(0, slash);
  const std::string_view complete = s.substr(slash + 1);
  const std::optional<int64_t> length = Digits(complete);
  if (!length && complete != "*") return {};
  if (range == "*") return length ? TWanted{-1, *length} : TWanted{};
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return {};
  const std::optional<int64_t> first = Digits(range.substr(0, dash));
  const std::optional<int64_t> last = Digits(range.substr(dash + 1));
  if (!first || !last || *first > *last || (length && *last >= *length)) return {};
  return {*first, length.value_or(-1)};
}

void Expect(const std::string& value, TWanted want) {
  if (pixreel::ContentRangeStart(value) != want.Start) std::abort();
  if (pixreel::ContentRangeLength(value) != want.Length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  Expect(value, Wanted(value));

  if (size < 12) return 0;
  auto number = [data](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | data[at + i];
    return static_cast<int64_t>(v);
  };
  const int64_t first = number(0);
  const int64_t last = first + number(4);
  const int64_t complete = last + 1 + number(8);
  const std::string range = std::to_string(first) + "-" + std::to_string(last);
  Expect("bytes " + range + "/" + std::to_string(complete), {first, complete});
  Expect("Bytes " + range + "/*", {first, -1});
  Expect(" bytes */" + std::to_string(complete) + " ", {-1, complete});
  Expect("bytes " + range + "/" + std::to_string(last), {});
  if (first > 0) Expect("bytes " + std::to_string(first) + "-" + std::to_string(first - 1) + "/*", {});
  return 0;
}
