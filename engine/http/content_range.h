#pragma once
#include <cstdint>
#include <string_view>

namespace pixreel {

// The first byte position of a Content-Range value ("bytes 100-199/200" ->
// 100); -1 when it names none ("bytes */200") or is invalid (RFC 9110
// section 14.4: another shape, a last byte before the first or not before
// the complete length).
[[nodiscard]] int64_t ContentRangeStart(std::string_view Value);
// The last byte position ("bytes 100-199/200" -> 199); -1 where the
// start is.
[[nodiscard]] int64_t ContentRangeEnd(std::string_view Value);
// The complete length of a Content-Range value ("bytes */200" -> 200); -1
// when unknown ("/*"), absent or invalid.
[[nodiscard]] int64_t ContentRangeLength(std::string_view Value);

}  // namespace pixreel
