/*
 * Checks which proxy a URL goes through, given -x, --noproxy and the environment. Each row fills a
 * TRunOptions and a map that plays the environment; ReadProxyRules turns both into rules or
 * refuses them, and ProxyFor then answers for the URL. The rules are read without knowing the URL,
 * so an unusable https_proxy is an error even in a row whose URL is http.
 */
#include "app/run/options/proxy_environment.h"

#include <gtest/gtest.h>

#include <map>

namespace pixreel {
namespace {

using TEnv = std::map<std::string, std::string>;

// A variable missing from env is unset, while one with an empty text is set to nothing. The two
// differ: an empty https_proxy means no proxy and keeps HTTPS_PROXY from being used.
struct RuleCase {
  const char* name;
  TEnv env;
  std::string proxy;                   // -x
  // nullopt leaves the choice to no_proxy; an empty text counts as given and replaces no_proxy
  // with a list that names no host.
  std::optional<std::string> noproxy;  // --noproxy
  std::string url;
  // "HOST:PORT" of the proxy the URL goes through, "" for none, or
  // "error:" + the source an unusable proxy text is blamed on.
  std::string want;
};

TEST(ProxyRules, OptionsAndEnvironmentDecidePerUrlAsCurlDoes) {
  const std::string http = "http://example.com/a.jpg";
  const std::string https = "https://example.com/a.jpg";
  const std::vector<RuleCase> cases = {
      {"nothing set, http", {}, "", std::nullopt, http, ""},
      {"nothing set, https", {}, "", std::nullopt, https, ""},
      {"http_proxy for http", {{"http_proxy", "127.0.0.1:3128"}}, "", std::nullopt, http, "127.0.0.1:3128"},
      {"http_proxy not for https", {{"http_proxy", "127.0.0.1:3128"}}, "", std::nullopt, https, ""},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "127.0.0.1:3128"}}, "", std::nullopt, http, ""},
      {"HTTPS_PROXY for https",
       {{"HTTPS_PROXY", "127.0.0.1:3129"}},
       "",
       std::nullopt,
       https,
       "127.0.0.1:3129"},
      {"https_proxy before HTTPS_PROXY",
       {{"https_proxy", "127.0.0.1:3128"}, {"HTTPS_PROXY", "127.0.0.1:3129"}},
       "",
       std::nullopt,
       https,
       "127.0.0.1:3128"},
      {"https_proxy set empty: none",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "127.0.0.1:3129"}},
       "",
       std::nullopt,
       https,
       ""},
      {"https_proxy not for http", {{"https_proxy", "127.0.0.1:3128"}}, "", std::nullopt, http, ""},
      {"scheme and slash, default port",
       {{"http_proxy", "HTTP://127.0.0.1/"}},
       "",
       std::nullopt,
       http,
       "127.0.0.1:1080"},
      {"no_proxy names the host",
       {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "example.com"}},
       "",
       std::nullopt,
       "http://EXAMPLE.com/",
       ""},
      {"no_proxy names a parent domain",
       {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "other.test, .example.com"}},
       "",
       std::nullopt,
       "http://img.example.com/",
       ""},
      {"no_proxy suffix is a whole label",
       {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "example.com"}},
       "",
       std::nullopt,
       "http://badexample.com/",
       "127.0.0.1:3128"},
      {"no_proxy star", {{"https_proxy", "127.0.0.1:3128"}, {"no_proxy", "*"}}, "", std::nullopt, https, ""},
      {"NO_PROXY when no_proxy is unset",
       {{"http_proxy", "127.0.0.1:3128"}, {"NO_PROXY", "example.com"}},
       "",
       std::nullopt,
       http,
       ""},
      {"no_proxy before NO_PROXY",
       {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "other.test"}, {"NO_PROXY", "example.com"}},
       "",
       std::nullopt,
       http,
       "127.0.0.1:3128"},
      {"-x over the environment, for https too",
       {{"https_proxy", "127.0.0.1:3128"}},
       "http://127.0.0.1:8080",
       std::nullopt,
       https,
       "127.0.0.1:8080"},
      {"no_proxy holds for -x", {{"no_proxy", "example.com"}}, "127.0.0.1:8080", std::nullopt, http, ""},
      {"--noproxy over no_proxy",
       {{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "example.com"}},
       "",
       "",
       http,
       "127.0.0.1:3128"},
      {"--noproxy names the host", {}, "127.0.0.1:8080", "a.test,example.com", http, ""},
      {"another scheme",
       {{"https_proxy", "socks5://127.0.0.1:1080"}},
       "",
       std::nullopt,
       http,
       "error:https_proxy"},
      {"credentials", {{"http_proxy", "u:p@127.0.0.1:3128"}}, "", std::nullopt, http, "error:http_proxy"},
      {"port 0", {{"http_proxy", "127.0.0.1:0"}}, "", std::nullopt, http, "error:http_proxy"},
      {"port past 65535", {{"http_proxy", "127.0.0.1:65536"}}, "", std::nullopt, http, "error:http_proxy"},
      {"no host", {}, ":3128", std::nullopt, http, "error:--proxy"},
      {"IPv6 in brackets", {}, "http://[::1]:3128/", std::nullopt, http, "::1:3128"},
      {"IPv6 without brackets", {}, "::1", std::nullopt, http, "error:--proxy"},
      {"colon left in the host", {}, "a:b:3128", std::nullopt, http, "error:--proxy"},
      {"bracket inside the host", {}, "a[::1]:3128", std::nullopt, http, "error:--proxy"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRunOptions options;
    options.Proxy = c.proxy;
    options.NoProxy = c.noproxy;
    // Answers as getenv does, with null for an unset name. The pointers lead into the case's own
    // map, which nothing changes while the table lives.
    const TEnvironment env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    TProxyRules rules;
    std::string error;
    const bool ok = ReadProxyRules(options, env, rules, error);
    // A search from the back that starts at position 0 can match only there, so this tests for a
    // prefix.
    if (c.want.rfind("error:", 0) == 0) {
      EXPECT_FALSE(ok);
      // The source is what stands before the error's first colon; cutting the 6 characters of
      // "error:" from "error:http_proxy" leaves the http_proxy it must equal.
      EXPECT_EQ(error.substr(0, error.find(':')), c.want.substr(6)) << error;
      continue;
    }
    // ASSERT leaves the whole test, so a refusal here also skips the rows that follow.
    ASSERT_TRUE(ok) << error;
    const TProxySettings p = ProxyFor(rules, c.url);
    // Host and Port are read only when Enabled is set; otherwise an empty text is compared, which
    // is how the table writes a direct connection.
    EXPECT_EQ(p.Enabled ? p.Host + ":" + std::to_string(p.Port) : std::string(), c.want);
  }
}

}  // namespace
}  // namespace pixreel
