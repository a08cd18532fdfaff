#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace pixreel {

// Reads a whole text as a 32-bit integer: leading blanks, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "x" or "0x".
// Decimal beyond the signed 32-bit range fails; hexadecimal may use all 32
// bits (and then wraps to negative) but no more.
[[nodiscard]] std::optional<int32_t> ReadInt32(std::string_view text);
[[nodiscard]] int32_t StrToIntDef(std::string_view text, int32_t fallback);

}  // namespace pixreel
