// BodyText and its classifier over arbitrary bytes, under UTF-8 or GBK (first
// byte). The classifier is checked against one written over code points.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/codepage.h"
#include "engine/decoders/body_text.h"

namespace {

using pixreel::TTextKind;

struct TRefResult {
  TTextKind kind;
  // The flags don't affect the kind; they select which promise about BodyText's output is checked.
  bool four_byte = false;
  bool surrogate = false;
};

// Well-formed UTF-8 by code point: shortest form, at most U+10FFFF;
// surrogates allowed.
TRefResult Reference(std::string_view s) {
  TRefResult r{TTextKind::Ascii};
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    // min is the smallest code point that needs len bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as an overlong form.
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return {TTextKind::Other};
    }
    // A sequence cut off by the end of the text makes the whole text Other, however valid the rest
    // is.
    if (s.size() - i < len) return {TTextKind::Other};
    for (size_t k = 1; k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return {TTextKind::Other};
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, which passes the
      // minimum of 0x800.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF) return {TTextKind::Other};
    if (len == 4) r.four_byte = true;
    if (cp >= 0xD800 && cp <= 0xDFFF) r.surrogate = true;
    // One multi-byte sequence is enough, and ASCII after it doesn't change the kind back.
    r.kind = TTextKind::Utf8;
    i += len;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool utf8 = data[0] & 1;
  const std::string code_page = utf8 ? "UTF-8" : "GBK";
  if (pixreel::CodePage() != code_page && !pixreel::SetCodePage(code_page)) std::abort();
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  TRefResult ref = Reference(text);
  TTextKind kind = pixreel::ClassifyText(text);
  if (kind != ref.kind || pixreel::IsUtf8Text(text) != (kind == TTextKind::Utf8)) std::abort();

  pixreel::TByteBuffer body;
  body.Append(text.data(), text.size());
  body.SetPosition(0);
  std::string out = pixreel::BodyText(body);
  // BodyText must leave the position at the end of the body, wherever the text led it.
  if (body.Position() != body.Size()) std::abort();
  // Text that is not Utf8, or holds a four-byte sequence, must come back byte for byte under both
  // code pages. Other Utf8 text must do so only under UTF-8 without surrogates; in the remaining
  // cases the output merely has to be non-empty.
  if (kind != TTextKind::Utf8 || ref.four_byte) {
    if (out != text) std::abort();
  } else if (utf8 && !ref.surrogate) {
    if (out != text) std::abort();
  } else if (out.empty()) {
    std::abort();
  }
  return 0;
}
