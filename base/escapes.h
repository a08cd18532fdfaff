#pragma once
#include <string>
#include <string_view>

namespace pixreel {

// Hexadecimal escapes of bytes, both ways.

// The value of a hexadecimal digit, either letter case; -1 for any other
// byte.
[[nodiscard]] int HexDigitValue(char C);

// Text with every byte that Escaped picks written as Lead and two uppercase
// hex digits (Lead "%" writes a DEL as "%7F", Lead "\\x" as "\x7F"); the
// other bytes stay as they are.
[[nodiscard]] std::string HexEscaped(std::string_view Text, std::string_view Lead,
                                     bool (*Escaped)(unsigned char));

// Each "%" followed by two hex digits becomes the byte they give; a "%"
// without two hex digits after it stays as it is. Nothing else changes.
[[nodiscard]] std::string PercentDecoded(std::string_view Text);

}  // namespace pixreel
