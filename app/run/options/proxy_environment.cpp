/*
 * Works out which proxy text applies to http and to https URLs and which hosts bypass it, with
 * options taking precedence over environment variables. ReadOne runs once per scheme on the same
 * option, so a given --proxy ends up in both rules.
 */
#include "app/run/options/proxy_environment.h"

#include <cstdlib>
#include <optional>
#include <span>

namespace pixreel {

namespace {

// From -x, or the first of the variables that is set.
bool ReadOne(const TProxyOption& Option, const TEnvironment& Env, std::span<const char* const> Names,
             std::optional<TProxySettings>& Out, std::string& Error) {
  TProxyOption proxy = Option;
  std::string source = "--proxy";
  if (proxy.empty()) {
    for (const char* name : Names) {
      // An empty Env is allowed and reads as no variable set. A variable holding an empty string
      // still ends the search, so an empty https_proxy hides HTTPS_PROXY.
      if (const char* value = Env ? Env(name) : nullptr) {
        proxy = TProxyOption(value);
        source = name;
        break;
      }
    }
  }
  if (proxy.empty()) return true;
  if (!proxy.Settings()) {
    Error = source + ": unusable proxy \"" + proxy.Text() + "\" (wanted [http://]HOST:PORT)";
    return false;
  }
  Out = proxy.Settings();
  return true;
}

}  // namespace

bool ReadProxyRules(const TRunOptions& Options, const TEnvironment& Env, TProxyRules& Rules,
                    std::string& Error) {
  Rules = {};
  if (!ReadOne(Options.Proxy, Env, kHttpProxyVariables, Rules.Http, Error)) return false;
  if (!ReadOne(Options.Proxy, Env, kHttpsProxyVariables, Rules.Https, Error)) return false;
  if (Options.NoProxy) {
    Rules.NoProxy = *Options.NoProxy;
  } else if (Env) {
    for (const char* name : kNoProxyVariables) {
      if (const char* value = Env(name)) {
        Rules.NoProxy = value;
        break;
      }
    }
  }
  return true;
}

const char* ProcessEnvironment(const char* Name) { return std::getenv(Name); }

}  // namespace pixreel
