/*
 * Writes bytes as hexadecimal escapes and reads percent escapes back, using HexDigitValue for the
 * digits.
 */
#include "base/escapes.h"

namespace pixreel {

int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string HexEscaped(std::string_view Text, std::string_view Lead, bool (*Escaped)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    // Unsigned, because a negative char would index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    if (!Escaped(b)) {
      out += c;
      continue;
    }
    out += Lead;
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string PercentDecoded(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    // A failed test gives -1, which carries over to lo and keeps the "%" as text. "%41" gives 4 *
    // 16 + 1 = 65, "A"; decoded bytes are not scanned again, so "%2541" becomes "%41".
    const int hi = Text[i] == '%' && i + 2 < Text.size() ? HexDigitValue(Text[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigitValue(Text[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += Text[i];
    }
  }
  return out;
}

}  // namespace pixreel
