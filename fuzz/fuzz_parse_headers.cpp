// TVisitor::ParseHeaders over arbitrary header lines. Input: the host name,
// then one header line per LF (a CR before the LF is dropped).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/http/visitor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One visitor for the whole run: building its socket for every input would
  // swamp the parser in the profile. Its state is reset below.
  static pixreel::TVisitor* visitor = [] {
    auto* v = new pixreel::TVisitor();
    v->FLogEnabled = false;
    return v;
  }();
  visitor->FCookieJar->Clear();
  visitor->FHeaders->Clear();

  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool first = true;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first)
      visitor->FHost = std::string(line);
    else
      visitor->FHeaders->Add(std::string(line));
    first = false;
  }
  if (first) visitor->FHost.clear();

  visitor->ParseHeaders();

  if (visitor->FContentType.find(';') != std::string::npos) std::abort();
  // Every stored cookie is name=value with a non-empty name and holds no
  // control byte but tab.
  if (!visitor->FHost.empty()) {
    pixreel::TStringList* cookies = visitor->FCookieJar->HostCookies(visitor->FHost);
    if (!cookies) std::abort();
    for (size_t i = 0; i < cookies->Count(); ++i) {
      const std::string& cookie = (*cookies)[i];
      size_t eq = cookie.find('=');
      if (eq == std::string::npos || eq == 0) std::abort();
      for (char ch : cookie) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) std::abort();
      }
    }
  }
  return 0;
}
