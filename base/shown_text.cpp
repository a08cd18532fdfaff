/*
 * Both functions hand HexEscaped a byte test; the log one lets DEL through as well as TAB, CR and
 * LF.
 */
#include "base/shown_text.h"

#include "base/escapes.h"
#include "base/text.h"

namespace pixreel {

std::string ShownText(std::string_view Text) { return HexEscaped(Text, "\\x", IsControlByte); }

std::string ShownLogText(std::string_view Text) {
  return HexEscaped(Text, "\\x",
                    [](unsigned char b) { return b < 0x20 && b != '\t' && b != '\r' && b != '\n'; });
}

}  // namespace pixreel
