// ParseCookieFile over arbitrary files. Input: 8 bytes for "now"
// (little-endian), then the file. Every cookie kept has a domain (lower
// case, no leading dot) and a name, no field holds a line break, and the
// cookies written back as a cookie file read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http/given_cookies.h"

namespace {

bool Same(const pixreel::TGivenCookie& a, const pixreel::TGivenCookie& b) {
  return a.Domain == b.Domain && a.Subdomains == b.Subdomains && a.Secure == b.Secure && a.Name == b.Name &&
         a.Value == b.Value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t now_bits = 0;
  for (int i = 7; i >= 0; --i) now_bits = (now_bits << 8) | data[i];
  const auto now = static_cast<int64_t>(now_bits);
  const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);

  const std::vector<pixreel::TGivenCookie> cookies = pixreel::ParseCookieFile(text, now);
  size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (cookies.size() > lines) std::abort();

  std::string again;
  std::vector<pixreel::TGivenCookie> kept;
  for (const pixreel::TGivenCookie& c : cookies) {
    if (c.Domain.empty() || c.Domain.front() == '.' || c.Name.empty()) std::abort();
    for (char ch : c.Domain)
      if ((ch >= 'A' && ch <= 'Z') || ch == '\t') std::abort();
    if (c.Name.find('\t') != std::string::npos) std::abort();
    for (const std::string* field : {&c.Domain, &c.Name, &c.Value})
      if (field->find('\n') != std::string::npos) std::abort();
    // A value ending in CR cannot be written to a line: its CR would read
    // as the line's.
    if (c.Value.ends_with('\r')) continue;
    kept.push_back(c);
    // "#HttpOnly_" keeps a domain that starts with "#" a domain.
    again += "#HttpOnly_" + c.Domain + "\t" + (c.Subdomains ? "TRUE" : "FALSE") + "\t/\t" +
             (c.Secure ? "TRUE" : "FALSE") + "\t0\t" + c.Name + "\t" + c.Value + "\n";
  }
  const std::vector<pixreel::TGivenCookie> read = pixreel::ParseCookieFile(again, now);
  if (read.size() != kept.size()) std::abort();
  for (size_t i = 0; i < kept.size(); ++i)
    if (!Same(read[i], kept[i])) std::abort();
  return 0;
}
