// SplitUrl over arbitrary text: the parts keep the shape the request code
// relies on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/split_url.h"

namespace {

bool Trimmed(const std::string& s) {
  return s.empty() ||
         (static_cast<unsigned char>(s.front()) > 0x20 && static_cast<unsigned char>(s.back()) > 0x20);
}

bool HasUpper(const std::string& s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  pixreel::TBrowserAddress a = pixreel::SplitUrl(url);
  for (const std::string* part : {&a.Protocol, &a.Host, &a.Port, &a.Path, &a.Query})
    if (!Trimmed(*part)) std::abort();
  if (HasUpper(a.Protocol) || HasUpper(a.Host) || HasUpper(a.Port)) std::abort();
  if (a.Path.empty() || a.Path.front() != '/') std::abort();
  if (!a.Query.empty() && a.Query.front() != '?') std::abort();
  // The fragment is dropped wherever it starts, a "?" after it too.
  const std::string_view before_fragment = url.substr(0, url.find('#'));
  if (a.Query.empty() != (before_fragment.find('?') == std::string_view::npos)) std::abort();
  for (const std::string* part : {&a.Protocol, &a.Host, &a.Port, &a.Path, &a.Query})
    if (part->find('#') != std::string::npos) std::abort();
  for (const std::string* part : {&a.Protocol, &a.Host, &a.Port, &a.Path})
    if (part->find('?') != std::string::npos) std::abort();
  if (a.Host.find('/') != std::string::npos) std::abort();
  // A ":" in the host only as an IPv6 literal's, given in brackets.
  if (a.Host.find(':') != std::string::npos && before_fragment.find('[') == std::string_view::npos)
    std::abort();
  if (a.Protocol.size() + a.Host.size() + a.Port.size() + a.Path.size() + a.Query.size() > url.size() + 8)
    std::abort();
  return 0;
}
