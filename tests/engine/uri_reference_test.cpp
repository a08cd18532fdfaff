#include <gtest/gtest.h>

#include "engine/http/uri_reference.h"

namespace pixreel {
namespace {

// The examples of RFC 3986 section 5.4, against its base URI.
TEST(UriReference, ReferencesResolveAsRfc3986Has) {
  const std::string base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},
  };
  for (auto [ref, want] : cases) EXPECT_EQ(ResolveReference(base, ref), want) << "'" << ref << "'";
  // What a redirect meets: another scheme, host or port, and a base as typed.
  EXPECT_EQ(ResolveReference("http://h:81/g/1.jpg", "https://cdn:8443/x/1.jpg"), "https://cdn:8443/x/1.jpg");
  EXPECT_EQ(ResolveReference("http://h:81/g/1.jpg", "//cdn/1.jpg"), "http://cdn/1.jpg");
  EXPECT_EQ(ResolveReference("h:81/g/1.jpg", "2.jpg"), "http://h:81/g/2.jpg");
  // A "://" in the query of a URL as typed is no scheme's.
  EXPECT_EQ(ResolveReference("h/p?u=http://x/", "/y"), "http://h/y");
  EXPECT_EQ(ResolveReference("h/p#http://x/", "z"), "http://h/z");
  EXPECT_EQ(ResolveReference("http://h", "a"), "http://h/a");
}

// Without an authority a path must not start with "//", or the URL reads
// back with a host made of the path: such a path keeps a "/." before it,
// and the URL resolves to itself again.
TEST(UriReference, PathsOfTwoSlashesStayPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"http:/..//x", "http:/.//x"},
      {"http:/.//x", "http:/.//x"},
      {"http:/a/..//x/y", "http:/.//x/y"},
      {"g:/b/../..//c", "g:/.//c"},
  };
  for (auto [ref, want] : cases) {
    const std::string resolved = ResolveReference("https://a", ref);
    EXPECT_EQ(resolved, want) << ref;
    EXPECT_EQ(ResolveReference("http://b/c", resolved), resolved) << ref;
  }
}

// A Referer holds no userinfo and no fragment, and no https URL goes to a
// plain one.
TEST(UriReference, RefererOfTheNextHop) {
  struct Case {
    const char* from;
    const char* to;
    const char* referer;
  };
  const Case cases[] = {
      {"http://h/p?q", "http://h/r", "http://h/p?q"},
      {"http://u:pw@h:81/start1?t=1#frag", "http://h:81/r", "http://h:81/start1?t=1"},
      {"http://a@b@h/p", "http://h/r", "http://h/p"},
      {"http://h/p@x?y@z#f@g", "http://h/r", "http://h/p@x?y@z"},
      {"u:p@h/p", "http://h/r", "h/p"},
      {"http://h#f?x", "http://h/r", "http://h"},
      {"http://h/p", "https://h/r", "http://h/p"},
      {"https://u@h/p#f", "https://g/r", "https://h/p"},
      {"https://h/p", "http://h/r", ""},
      {"HTTPS://h/p", "http://h:443/r", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RefererFor(c.from, c.to), c.referer) << c.from << " -> " << c.to;
}

TEST(UriReference, RedirectsGoOnlyToHttpSchemes) {
  const std::pair<const char*, bool> cases[] = {
      {"http://h/", true},
      {"HTTPS://h/", true},
      {"Http:relative", true},
      {"ftp://h/", false},
      {"gopher://h/", false},
      {"file:///etc/passwd", false},
      {"mailto:a@h", false},
      {"//h/p", false},
      {"/p", false},
      {"httpx://h/", false},
      {"", false},
  };
  for (const auto& [url, http] : cases) EXPECT_EQ(HasHttpScheme(url), http) << url;
}

// A URL without a host is fetched from nowhere: a redirect to one fails.
TEST(UriReference, HostIsInTheAuthority) {
  const std::pair<const char*, bool> cases[] = {
      {"http://h/", true},           {"http://u:p@h:81/x", true}, {"http://[::1]:80/", true},
      {"http://[::1]/", true},       {"http:/.//x", false},       {"http:x", false},
      {"http:///x", false},          {"http://u@/x", false},      {"http://:80/x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(HasHost(url), host) << url;
}

}  // namespace
}  // namespace pixreel
