#include "engine/decoders/body_text.h"

#include "base/codepage.h"

namespace pixreel {

namespace {

// Length of the well-formed sequence at text[i], or 0.
size_t SequenceLength(std::string_view text, size_t i) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b == 0xE0) {
    len = 3;
    lo = 0xA0;
  } else if (b >= 0xE1 && b <= 0xEF) {
    len = 3;
  } else if (b == 0xF0) {
    len = 4;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    len = 4;
  } else if (b == 0xF4) {
    len = 4;
    hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char c = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
  }
  return len;
}

// One UTF-16 unit per 1 to 3 byte sequence, for a text that is UTF-8
// throughout. A text with a 4-byte sequence (or an invalid one) gives
// nothing, so it is kept as its bytes.
std::u16string DecodeUtf8BmpOrNothing(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t len = SequenceLength(text, i);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data() + i);
    char32_t cp;
    switch (len) {
      case 1:
        cp = p[0];
        break;
      case 2:
        cp = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        break;
      case 3:
        cp = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        break;
      default:
        return {};
    }
    wide.push_back(static_cast<char16_t>(cp));
    i += len;
  }
  return wide;
}

}  // namespace

TTextKind ClassifyText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return TTextKind::Ascii;
  while (i < text.size()) {
    size_t len = SequenceLength(text, i);
    if (len == 0) return TTextKind::Other;
    i += len;
  }
  return TTextKind::Utf8;
}

bool IsUtf8Text(std::string_view text) { return ClassifyText(text) == TTextKind::Utf8; }

std::string BodyText(TByteBuffer& body) {
  std::string bytes(static_cast<size_t>(body.Size()), '\0');
  body.SetPosition(0);
  bytes.resize(body.Read(bytes.data(), bytes.size()));
  if (ClassifyText(bytes) != TTextKind::Utf8) return bytes;
  std::string converted = FromWide(DecodeUtf8BmpOrNothing(bytes));
  return converted.empty() ? bytes : converted;
}

}  // namespace pixreel
