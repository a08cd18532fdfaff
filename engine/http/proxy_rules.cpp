#include "engine/http/proxy_rules.h"

#include <charconv>

#include "base/host_name.h"
#include "base/split_url.h"
#include "base/text.h"

namespace pixreel {

namespace {

// A no_proxy entry or a URL's host as the two are compared.
std::string ComparedHost(std::string_view host) { return LowerAscii(Unbracketed(host)); }

}  // namespace

bool ParseProxy(const std::string& Text, TProxySettings& Proxy) {
  std::string_view rest = Text;
  if (size_t p = rest.find("://"); p != std::string_view::npos) {
    if (LowerAscii(rest.substr(0, p)) != "http") return false;
    rest = rest.substr(p + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  // A blank or a control byte in the host or the port leaves it unusable.
  if (HoldsControlOrBlank(rest)) return false;
  const TAuthority authority = SplitAuthority(rest);
  if (authority.UserInfo) return false;
  // After the host only ":" and the port; "HOST:" takes the default port.
  const std::string_view after = authority.AfterHost;
  if (!after.empty() && after.front() != ':') return false;
  const std::string_view host = authority.Host;
  const std::string_view port = after.empty() ? after : after.substr(1);
  // An IPv6 address stands in brackets: a colon outside them (which the
  // port then holds), or a bracket inside the host, leaves the host and the
  // port ambiguous.
  if (host.empty() || host.find_first_of("[]") != std::string_view::npos) return false;
  int value = 1080;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) return false;
  }
  Proxy = {std::string(host), static_cast<uint16_t>(value), true};
  return true;
}

bool NoProxyNames(const std::string& List, const std::string& Host) {
  if (Trim(List) == "*") return true;
  std::string host = ComparedHost(Host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  size_t start = 0;
  while (start < List.size()) {
    size_t end = List.find_first_of(", \t", start);
    if (end == std::string::npos) end = List.size();
    std::string_view entry(List.data() + start, end - start);
    start = end + 1;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    std::string name = ComparedHost(entry);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) continue;
    if (host == name || LiesUnderDomain(host, name)) return true;
  }
  return false;
}

TProxySettings ProxyFor(const TProxyRules& Rules, const std::string& Url) {
  const TBrowserAddress a = SplitUrl(Url);
  const std::optional<TProxySettings>& rule = a.Protocol == "https" ? Rules.Https : Rules.Http;
  if (!rule || NoProxyNames(Rules.NoProxy, a.Host)) return {};
  return *rule;
}

}  // namespace pixreel
