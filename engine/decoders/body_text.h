#pragma once
#include <string>
#include <string_view>

#include "base/byte_buffer.h"

namespace pixreel {

enum class TTextKind {
  Ascii,  // no byte >= 0x80, or empty
  Utf8,   // everything from the first byte >= 0x80 is well-formed UTF-8
  Other,  // some other code page
};

// Well-formed per RFC 3629's byte table, except that ED takes any 80-BF
// second byte: encoded surrogates count as UTF-8.
TTextKind ClassifyText(std::string_view text);
// True only for TTextKind::Utf8: an ASCII-only text is not UTF-8.
bool IsUtf8Text(std::string_view text);

// All of body (read from its start; the position ends at the end) as a byte
// string in the code page: a UTF-8 body is converted, characters the code
// page lacks becoming '?'. Any other body, and a UTF-8 body holding a 4-byte
// sequence, comes back as its bytes.
std::string BodyText(TByteBuffer& body);

}  // namespace pixreel
