#pragma once
#include <string>
#include <string_view>

namespace pixreel {

// Removes leading and trailing bytes 0x00..0x20 (blanks and control bytes).
std::string Trim(std::string_view s);
// The same as a view into s.
std::string_view TrimmedView(std::string_view s);
// Maps only the ASCII letters A..Z; other bytes stay as they are.
std::string LowerAscii(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);
// A control byte: below 0x20, or DEL.
constexpr bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }
// A control byte or a blank: a byte a request line, a host or a request
// target must not hold.
constexpr bool IsControlOrBlank(unsigned char c) { return c <= 0x20 || c == 0x7F; }
bool HoldsControlOrBlank(std::string_view s);
// A control byte other than tab, or DEL: text that must not reach a header
// line, where a bare CR or LF would start a line of its own.
bool HoldsControlByte(std::string_view s);
std::string IntToStr(long long v);

}  // namespace pixreel
