/*
 * Makes control bytes visible as "\x" and two hex digits; both functions share one loop and differ
 * in which bytes they escape.
 */
#include "app/run/shown_text.h"

namespace pixreel {

namespace {

template <typename Escaped>
std::string EscapeBytes(std::string_view Text, Escaped escaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    // Unsigned, or UTF-8 bytes from 0x80 up could be negative and pass for control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (!escaped(b)) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace

std::string ShownText(std::string_view Text) {
  return EscapeBytes(Text, [](unsigned char b) { return b < 0x20 || b == 0x7F; });
}

std::string ShownLogText(std::string_view Text) {
  return EscapeBytes(Text, [](unsigned char b) { return b < 0x20 && b != '\t' && b != '\r' && b != '\n'; });
}

}  // namespace pixreel
