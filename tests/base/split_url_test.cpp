/*
 * Checks how an address typed by a user or found in text is cut into its parts. SplitUrl gives the
 * parts with defaults filled in and protocol, host and port in lower case. SplitAuthority works on
 * the piece between protocol and path and leaves letters and defaults alone, and UrlAuthority
 * finds that piece in a whole URL.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/split_url.h"

namespace pixreel {
namespace {

struct UrlCase {
  const char* url;
  // The wanted parts stand in the order protocol, host, port, path, query, userinfo; a row that
  // leaves out the last one expects it empty.
  TBrowserAddress want;
};

TEST(SplitUrl, SplitsIntoFiveParts) {
  // Without a colon after the host the port is 80, but a colon with nothing behind it gives an
  // empty port. A fragment goes first, so the "?" in "h/p#a?b" starts no query. Only an "@" before
  // the path or query ends userinfo, and the last such one counts: "a@b@h?x@y" has the userinfo
  // "a@b".
  const UrlCase cases[] = {
      {"HTTP://MyHost:81/A/B?x=1", {"http", "myhost", "81", "/A/B", "?x=1"}},
      {"MyHost", {"http", "myhost", "80", "/", ""}},
      {"h?q=1/2", {"http", "h", "80", "/", "?q=1/2"}},
      {"", {"http", "", "80", "/", ""}},
      {"h:/x", {"http", "h", "", "/x", ""}},
      {"https://h/x", {"https", "h", "80", "/x", ""}},
      {"  http://Host/p q ", {"http", "host", "80", "/p q", ""}},
      {"ftp://h:AbC/", {"ftp", "h", "abc", "/", ""}},
      {"http://h/a://b", {"http", "h", "80", "/a://b", ""}},
      {"h/a:b", {"http", "h", "80", "/a:b", ""}},
      {"http://h:81/p?q#frag", {"http", "h", "81", "/p", "?q"}},
      {"h:81#x", {"http", "h", "81", "/", ""}},
      {"h/p#a?b", {"http", "h", "80", "/p", ""}},
      {"http://u:p@H:81/x", {"http", "h", "81", "/x", "", "u:p"}},
      {"a@b@h?x@y", {"http", "h", "80", "/", "?x@y", "a@b"}},
      {"h/p@x", {"http", "h", "80", "/p@x", ""}},
      {"http://[::1]:8080/x", {"http", "::1", "8080", "/x", ""}},
      {" [::1]/x", {"http", "::1", "80", "/x", ""}},
      {"http://u@[FE80::1]:/", {"http", "fe80::1", "", "/", "", "u"}},
      {"http://[::1]x/", {"http", "::1", "x", "/", ""}},
  };
  for (const auto& c : cases) {
    TBrowserAddress a = SplitUrl(c.url);
    EXPECT_EQ(a.Protocol, c.want.Protocol) << c.url;
    EXPECT_EQ(a.Host, c.want.Host) << c.url;
    EXPECT_EQ(a.Port, c.want.Port) << c.url;
    EXPECT_EQ(a.Path, c.want.Path) << c.url;
    EXPECT_EQ(a.Query, c.want.Query) << c.url;
    EXPECT_EQ(a.UserInfo, c.want.UserInfo) << c.url;
  }
}

TEST(SplitUrl, AuthorityGivesUserinfoHostAndWhatFollows) {
  struct Case {
    std::string authority;
    // No value means there was no "@"; an empty text means an "@" with nothing before it, as in
    // "@h".
    std::optional<std::string> userinfo;
    std::string host_and_port, host;
    bool bracketed;
    std::string after;
  };
  // HostAndPort keeps its blanks, while the host loses those before it and the rest those at its
  // end: " h : 81 " gives "h " and ": 81". An unclosed "[" is an ordinary character, so the first
  // colon ends the host there.
  const Case cases[] = {
      {"h", std::nullopt, "h", "h", false, ""},
      {"h:81", std::nullopt, "h:81", "h", false, ":81"},
      {" h : 81 ", std::nullopt, " h : 81 ", "h ", false, ": 81"},
      {"u:p@h:81", "u:p", "h:81", "h", false, ":81"},
      {"a@b@h", "a@b", "h", "h", false, ""},
      {"@h", "", "h", "h", false, ""},
      {"h:", std::nullopt, "h:", "h", false, ":"},
      {"a:b:c", std::nullopt, "a:b:c", "a", false, ":b:c"},
      {"[::1]:8080", std::nullopt, "[::1]:8080", "::1", true, ":8080"},
      {"u@ [fe80::1] :x", "u", " [fe80::1] :x", "fe80::1", true, " :x"},
      {"[::1]x", std::nullopt, "[::1]x", "::1", true, "x"},
      {"[::1", std::nullopt, "[::1", "[", false, "::1"},  // no "]": no literal
      {"[]", std::nullopt, "[]", "", true, ""},
      {"", std::nullopt, "", "", false, ""},
  };
  for (const auto& c : cases) {
    const TAuthority a = SplitAuthority(c.authority);
    EXPECT_EQ(a.UserInfo, c.userinfo) << c.authority;
    EXPECT_EQ(a.HostAndPort, c.host_and_port) << c.authority;
    EXPECT_EQ(a.Host, c.host) << c.authority;
    EXPECT_EQ(a.Bracketed, c.bracketed) << c.authority;
    EXPECT_EQ(a.AfterHost, c.after) << c.authority;
  }
  const std::pair<const char*, const char*> urls[] = {
      {"http://u@h:81/p?q#f", "u@h:81"},
      {"h:81", "h:81"},
      {"h/p://x", "x"},  // the first "://", wherever it stands
      {"h?x://y", "h"},
      {"h#x://y/", "h"},
      {"HTTP://H", "H"},
      {"http:///p", ""},
      {" http://h /", "h "},
      {"", ""},
  };
  for (auto [url, authority] : urls) EXPECT_EQ(std::string(UrlAuthority(url)), authority) << url;
}

}  // namespace
}  // namespace pixreel
