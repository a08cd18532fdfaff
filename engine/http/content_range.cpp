#include "engine/http/content_range.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "engine/http/header_values.h"

namespace pixreel {

namespace {

// A Content-Range value as RFC 9110 section 14.4 has it: "bytes" (letter
// case aside), a space, then "first-last/complete", "first-last/*" or
// "*/complete". A range whose last byte lies before its first or not
// before the complete length is invalid (section 15.3.7.1: not to be
// joined), as is any other shape; -1 stands for what the value leaves out.
struct TContentRange {
  int64_t First = -1;
  int64_t Last = -1;
  int64_t Length = -1;
};

std::optional<TContentRange> ReadContentRange(std::string_view Value) {
  const std::string v = Trim(Value);
  std::string_view s = v;
  if (!SameTextAscii(s.substr(0, 6), "bytes ")) return std::nullopt;
  s.remove_prefix(6);
  const size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = s.substr(0, slash);
  const std::string_view complete = s.substr(slash + 1);
  TContentRange r;
  if (complete != "*") {
    const std::optional<int64_t> length = DecimalValue(complete);
    if (!length) return std::nullopt;
    r.Length = *length;
  }
  if (range == "*") return r.Length >= 0 ? std::optional(r) : std::nullopt;
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> first = DecimalValue(range.substr(0, dash));
  const std::optional<int64_t> last = DecimalValue(range.substr(dash + 1));
  if (!first || !last || *last < *first || (r.Length >= 0 && *last >= r.Length)) return std::nullopt;
  r.First = *first;
  r.Last = *last;
  return r;
}

}  // namespace

int64_t ContentRangeStart(std::string_view Value) {
  const std::optional<TContentRange> range = ReadContentRange(Value);
  return range ? range->First : -1;
}

int64_t ContentRangeEnd(std::string_view Value) {
  const std::optional<TContentRange> range = ReadContentRange(Value);
  return range ? range->Last : -1;
}

int64_t ContentRangeLength(std::string_view Value) {
  const std::optional<TContentRange> range = ReadContentRange(Value);
  return range ? range->Length : -1;
}

}  // namespace pixreel
