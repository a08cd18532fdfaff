#pragma once
#include <string>
#include <string_view>

namespace pixreel {

// The process-wide code page of the engine's byte strings: the locale's
// charset, or PIXREEL_CODEPAGE when set, or whatever SetCodePage chose last.
std::string CodePage();
// Names the code page, read once, when the code page is first asked for.
inline constexpr char kCodePageVariable[] = "PIXREEL_CODEPAGE";
// Returns false (and keeps the old one) when iconv does not know the name.
bool SetCodePage(const std::string& name);

// Code page bytes -> UTF-16; undecodable bytes become '?'.
std::u16string ToWide(std::string_view bytes);
// UTF-16 -> code page bytes; a character the code page lacks becomes '?'.
std::string FromWide(std::u16string_view text);

std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view text);
// A UTF-8 text (a literal of the source) as a byte string in the code page.
std::string CpText(std::string_view utf8);
// Code page bytes as UTF-8, the file system's encoding: as they are when the
// code page is UTF-8, else converted (undecodable bytes become '?').
std::string CpToUtf8(std::string_view bytes);
// Code page bytes as valid UTF-8, for a reader that needs it (a JSON line,
// a terminal): undecodable bytes become '?', also where the code page is
// UTF-8.
std::string CpToValidUtf8(std::string_view bytes);

}  // namespace pixreel
