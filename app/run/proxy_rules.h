#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/run/run_options.h"
#include "engine/http/proxy_settings.h"

namespace pixreel {

// A variable of the environment; null when it is not set.
using TEnvironment = std::function<const char*(const char* Name)>;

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

// curl's rules: -x for every URL, else http_proxy for http (lower case
// only: a CGI program's HTTP_PROXY comes from a request's Proxy header) and
// https_proxy, then HTTPS_PROXY, for https; --noproxy, else no_proxy, then
// NO_PROXY. A variable set but empty names no proxy. False with Error,
// naming where the text came from, when a proxy is unusable.
[[nodiscard]] bool ReadProxyRules(const TRunOptions& Options, const TEnvironment& Env, TProxyRules& Rules,
                                  std::string& Error);

// Whether a no_proxy list names Host: "*" names every host; else each
// entry (cut at commas and blanks, a leading "." dropped) names that host
// and the hosts under it, letter case aside.
[[nodiscard]] bool NoProxyNames(const std::string& List, const std::string& Host);

// The proxy for one URL, by its scheme and host; off when none applies.
[[nodiscard]] TProxySettings ProxyFor(const TProxyRules& Rules, const std::string& Url);

// The process's own environment.
const char* ProcessEnvironment(const char* Name);

}  // namespace pixreel
