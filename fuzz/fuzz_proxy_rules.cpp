// ParseProxy, NoProxyNames and ProxyFor over arbitrary texts. Input, cut at
// LF: the proxy text, the no_proxy list, a host, a URL. A proxy taken is
// usable and reads back the same when written out; no_proxy ignores letter
// case, names a host it lists, and names the hosts under a host it names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "engine/http/proxy_rules.h"
#include "input_fields.h"

namespace {

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A host name as DNS spells one: letters, digits, "-" and inner dots.
bool PlainName(const std::string& host) {
  if (host.empty() || host.front() == '.' || host.find("..") != std::string::npos) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = pixreel::fuzz::InputFields(data, size, 4);
  const std::string& text = f[0];
  const std::string& list = f[1];
  const std::string& host = f[2];
  const std::string& url = f[3];

  pixreel::TProxySettings proxy;
  const bool taken = pixreel::ParseProxy(text, proxy);
  if (taken) {
    if (!proxy.Enabled || proxy.Port == 0 || proxy.Host.empty()) std::abort();
    for (char ch : proxy.Host) {
      const auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c == 0x7f || c == '/' || c == '@') std::abort();
    }
    const bool bracket = proxy.Host.find(':') != std::string::npos;
    const std::string written =
        "http://" + (bracket ? "[" + proxy.Host + "]" : proxy.Host) + ":" + std::to_string(proxy.Port);
    pixreel::TProxySettings again;
    if (!pixreel::ParseProxy(written, again) || again.Host != proxy.Host || again.Port != proxy.Port)
      std::abort();
  }

  const bool names = pixreel::NoProxyNames(list, host);
  if (pixreel::NoProxyNames(list, UpperAscii(host)) != names) std::abort();
  if (pixreel::NoProxyNames(UpperAscii(list), host) != names) std::abort();
  if (PlainName(host)) {
    if (!pixreel::NoProxyNames(host + "," + list, host)) std::abort();
    if (!pixreel::NoProxyNames(list + " ." + host, host)) std::abort();
    if (names && !pixreel::NoProxyNames(list, "sub." + host)) std::abort();
  }
  if (pixreel::Trim(list) == "*" && !names) std::abort();

  pixreel::TProxyRules rules;
  if (taken) rules.Http = rules.Https = proxy;
  rules.NoProxy = list;
  const pixreel::TProxySettings chosen = pixreel::ProxyFor(rules, url);
  if (chosen.Enabled && (!taken || chosen.Host != proxy.Host || chosen.Port != proxy.Port)) std::abort();
  return 0;
}
