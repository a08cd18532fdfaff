#pragma once
#include <array>
#include <functional>
#include <string>

#include "app/run/options/run_options.h"
#include "engine/http/proxy_rules.h"

namespace pixreel {

// A variable of the environment; null when it is not set.
using TEnvironment = std::function<const char*(const char* Name)>;

// curl's rules: -x for every URL, else http_proxy for http (lower case
// only: a CGI program's HTTP_PROXY comes from a request's Proxy header) and
// https_proxy, then HTTPS_PROXY, for https; --noproxy, else no_proxy, then
// NO_PROXY. A variable set but empty names no proxy. False with Error,
// naming where the text came from, when a proxy is unusable.
// The variables of each rule, in the order read: the first one set counts.
inline constexpr std::array<const char*, 1> kHttpProxyVariables = {"http_proxy"};
inline constexpr std::array<const char*, 2> kHttpsProxyVariables = {"https_proxy", "HTTPS_PROXY"};
inline constexpr std::array<const char*, 2> kNoProxyVariables = {"no_proxy", "NO_PROXY"};
[[nodiscard]] bool ReadProxyRules(const TRunOptions& Options, const TEnvironment& Env, TProxyRules& Rules,
                                  std::string& Error);

// The process's own environment.
const char* ProcessEnvironment(const char* Name);

}  // namespace pixreel
