#include "engine/http/idn_host.h"

#include <idn2.h>

#include <algorithm>

#include "base/codepage.h"

namespace pixreel {

std::optional<std::string> HostToAscii(std::string_view Host) {
  if (std::all_of(Host.begin(), Host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(Host);
  // libidn2 reads UTF-8. A byte the code page cannot decode becomes "?",
  // which a host never holds (a URL's query starts there).
  const std::string utf8 = CpToValidUtf8(Host);
  if (utf8.find('?') != std::string::npos) return std::nullopt;
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(utf8.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) {
    // Names with symbols that IDNA2008 gave up, as curl does.
    idn2_free(out);
    out = nullptr;
    rc = idn2_to_ascii_8z(utf8.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  }
  if (rc != IDN2_OK || !out) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

}  // namespace pixreel
