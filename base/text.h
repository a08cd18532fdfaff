#pragma once
#include <string>
#include <string_view>

namespace pixreel {

// Removes leading and trailing bytes 0x00..0x20 (blanks and control bytes).
std::string Trim(std::string_view s);
// Maps only the ASCII letters A..Z; other bytes stay as they are.
std::string LowerAscii(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);
// A control byte other than tab, or DEL: text that must not reach a header
// line, where a bare CR or LF would start a line of its own.
bool HoldsControlByte(std::string_view s);
std::string IntToStr(long long v);

}  // namespace pixreel
