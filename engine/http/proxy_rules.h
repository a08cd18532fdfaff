#pragma once
#include <optional>
#include <string>

#include "engine/http/proxy_settings.h"

namespace pixreel {

// Which proxy a run's URLs go through: read once when the run starts.
struct TProxyRules {
  std::optional<TProxySettings> Http;   // for every URL fetched as plain HTTP
  std::optional<TProxySettings> Https;  // for https URLs
  std::string NoProxy;                  // hosts reached directly (see NoProxyNames)
};

// "[http://]HOST[:PORT][/...]", the port 1080 when none is named (curl's
// default); an IPv6 HOST in brackets. False for another scheme,
// credentials, a colon or bracket left in the host, or a port that is not
// 1 to 65535.
[[nodiscard]] bool ParseProxy(const std::string& Text, TProxySettings& Proxy);

// Whether a no_proxy list names Host: "*" names every host; else each
// entry (cut at commas and blanks, a leading "." dropped) names that host
// and the hosts under it, letter case aside.
[[nodiscard]] bool NoProxyNames(const std::string& List, const std::string& Host);

// The proxy for one URL, by its scheme and host; off when none applies.
[[nodiscard]] TProxySettings ProxyFor(const TProxyRules& Rules, const std::string& Url);

}  // namespace pixreel
