#include <gtest/gtest.h>

#include "engine/http/fetch_rules.h"
#include "engine/http/visitor.h"

namespace pixreel {
namespace {

// The examples of RFC 3986 section 5.4, against its base URI.
TEST(FetchRules, ReferencesResolveAsRfc3986Has) {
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

TEST(FetchRules, StatusLinesAndRedirectMethods) {
  const std::pair<const char*, int32_t> lines[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/1.1 301", 301},
      {"HTTP/1.1 2000 OK", -1},
      {"HTTP/1.1 20x OK", -1},
      {"ICY 200 OK", -1},
      {"", -1},
      {"HTTP/1.1 099 Low", -1},
      {"HTTP/1.1  200 OK", -1},
  };
  for (auto [line, code] : lines) EXPECT_EQ(ParseStatusCode(line), code) << line;
  // A proxy's answer to CONNECT needs only the three digits.
  const std::pair<const char*, int32_t> loose[] = {
      {"HTTP/1.1 200 Connection established", 200},
      {"HTTP/1.1 2000 OK", 200},
      {"HTTP/1.1 200x", 200},
      {"HTTP/1.0 099 Low", 99},
      {"HTTP/1.1 20x OK", -1},
      {"HTTP/1.1 20", -1},
      {"HTTP/1.1  200 OK", -1},
      {"ICY 200 OK", -1},
      {"", -1},
  };
  for (auto [line, code] : loose) EXPECT_EQ(ParseStatusCode(line, TStatusReading::DigitsOnly), code) << line;

  struct Case {
    int32_t code;
    uint8_t method, next;
  };
  const Case methods[] = {
      {303, rmPost, rmGet},  {303, rmGet, rmGet},   {303, rmHead, rmHead},
      {301, rmPost, rmGet},  {302, rmPost, rmGet},  {301, rmGet, rmGet},
      {307, rmPost, rmPost}, {308, rmPost, rmPost}, {302, rmHead, rmHead},
  };
  for (const auto& c : methods)
    EXPECT_EQ(RedirectMethod(c.code, c.method), c.next) << c.code << " " << int{c.method};
  for (int32_t code : {301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectStatus(code)) << code;
  for (int32_t code : {300, 304, 305, 306, 200}) EXPECT_FALSE(IsRedirectStatus(code)) << code;
}

// 1xx, 204 and 304 end at their head, whatever the method; every answer to
// HEAD does.
TEST(FetchRules, StatusesWithoutABody) {
  for (int32_t code : {100, 101, 103, 199, 204, 304}) {
    EXPECT_TRUE(StatusHasNoBody(code)) << code;
    EXPECT_TRUE(HasNoBody(rmGet, code)) << code;
  }
  for (int32_t code : {-1, 99, 200, 205, 206, 301, 404, 503}) {
    EXPECT_FALSE(StatusHasNoBody(code)) << code;
    EXPECT_FALSE(HasNoBody(rmGet, code)) << code;
    EXPECT_FALSE(HasNoBody(rmPost, code)) << code;
    EXPECT_TRUE(HasNoBody(rmHead, code)) << code;
  }
}

TEST(FetchRules, RetryAfterAndContentRange) {
  const std::time_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(RetryAfterSeconds("120", now), 120.0);
  EXPECT_EQ(RetryAfterSeconds(" 0 ", now), 0.0);
  EXPECT_EQ(RetryAfterSeconds("Sun, 06 Nov 1994 08:51:37 GMT", now), 120.0);
  EXPECT_EQ(RetryAfterSeconds("Sunday, 06-Nov-94 08:50:37 GMT", now), 60.0);
  EXPECT_EQ(RetryAfterSeconds("Sun Nov  6 08:49:47 1994", now), 10.0);
  EXPECT_EQ(RetryAfterSeconds("Sun, 06 Nov 1994 08:00:00 GMT", now), 0.0);  // past
  EXPECT_FALSE(RetryAfterSeconds("-5", now));
  EXPECT_FALSE(RetryAfterSeconds("soon", now));
  EXPECT_FALSE(RetryAfterSeconds("", now));
  // A date is the whole value: nothing may follow it, after a NUL neither.
  for (std::string_view date :
       {"Sun, 06 Nov 1994 08:51:37 GMT", "Sunday, 06-Nov-94 08:50:37 GMT", "Sun Nov  6 08:49:47 1994"}) {
    EXPECT_FALSE(RetryAfterSeconds(std::string(date) + "x", now)) << date;
    EXPECT_FALSE(RetryAfterSeconds(std::string(date) + std::string(1, '\0') + "x", now)) << date;
  }
  // The date alone, as Last-Modified has it: the three forms, and no delay.
  EXPECT_EQ(HttpDate(" Sun, 06 Nov 1994 08:49:37 GMT ", now), now);
  EXPECT_EQ(HttpDate("Sunday, 06-Nov-94 08:49:37 GMT", now), now);
  EXPECT_EQ(HttpDate("Sun Nov  6 08:49:37 1994", now), now);
  EXPECT_FALSE(HttpDate("120", now));
  EXPECT_FALSE(HttpDate("", now));
  EXPECT_FALSE(HttpDate("Sun, 06 Nov 1994 08:49:37 GMT x", now));

  EXPECT_EQ(ContentRangeStart("bytes 100-199/200"), 100);
  EXPECT_EQ(ContentRangeStart("Bytes 0-0/*"), 0);
  EXPECT_EQ(ContentRangeStart("bytes */200"), -1);
  EXPECT_EQ(ContentRangeStart("items 1-2/3"), -1);
  EXPECT_EQ(ContentRangeLength("bytes */200"), 200);
  EXPECT_EQ(ContentRangeLength("bytes 0-9/*"), -1);
  EXPECT_EQ(ContentRangeLength(""), -1);
}

// Dates against a pinned clock: a two-digit year is the one at most 50
// years ahead, else the most recent past one with those digits, and a day
// the month does not have is no date.
TEST(FetchRules, HttpDatesReadTwoDigitYearsAndDaysAsRfc9110Has) {
  const std::time_t in_2027 = 1798761600;  // Fri, 01 Jan 2027 00:00:00 GMT
  const std::time_t in_1994 = 784111777;   // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* value;
    std::time_t now;
    std::optional<std::time_t> date;
  };
  const Case cases[] = {
      {"Wednesday, 06-Nov-69 08:49:37 GMT", in_2027, 3150953377},  // 2069
      {"Saturday, 06-Nov-77 08:49:37 GMT", in_2027, 3403414177},   // 2077: 50 years ahead
      {"Monday, 06-Nov-78 08:49:37 GMT", in_2027, 279190177},      // 1978: 2078 is 51 ahead
      {"Friday, 06-Nov-26 08:49:37 GMT", in_2027, 1793954977},     // 2026, not 2126
      {"Friday, 01-Jan-27 00:00:00 GMT", in_2027, in_2027},
      {"Sunday, 06-Nov-94 08:49:37 GMT", in_1994, in_1994},
      {"Sunday, 06-Nov-44 08:49:37 GMT", in_1994, 2362034977},   // 2044
      {"Tuesday, 06-Nov-45 08:49:37 GMT", in_1994, -762189023},  // 1945
      // The days of each month, February's in leap years and others.
      {"Thu, 29 Feb 2024 08:49:37 GMT", in_2027, 1709196577},
      {"Tue, 29 Feb 2000 00:00:00 GMT", in_2027, 951782400},
      {"Wed, 01 Mar 2023 08:49:37 GMT", in_2027, 1677660577},
      {"Sat, 31 Dec 1994 08:49:37 GMT", in_1994, 788863777},
      {"Wed, 29 Feb 2023 08:49:37 GMT", in_2027, std::nullopt},
      {"Thu, 29 Feb 1900 08:49:37 GMT", in_2027, std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", in_1994, std::nullopt},
      {"Thu, 31 Apr 1994 08:49:37 GMT", in_1994, std::nullopt},
      {"Sunday, 31-Jun-94 08:49:37 GMT", in_1994, std::nullopt},
      {"Sun Sep 31 08:49:37 1994", in_1994, std::nullopt},
      {"Sun Nov 31 08:49:37 1994", in_1994, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HttpDate(c.value, c.now), c.date);
    // Retry-After reads its dates the same way.
    const std::optional<double> delay = RetryAfterSeconds(c.value, c.now);
    EXPECT_EQ(delay.has_value(), c.date.has_value());
    if (c.date && delay) {
      EXPECT_EQ(*delay, *c.date > c.now ? static_cast<double>(*c.date - c.now) : 0.0);
    }
  }
}

// A Referer holds no userinfo and no fragment, and no https URL goes to a
// plain one.
TEST(FetchRules, RefererOfTheNextHop) {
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

TEST(FetchRules, RedirectsGoOnlyToHttpSchemes) {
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
TEST(FetchRules, HostIsInTheAuthority) {
  const std::pair<const char*, bool> cases[] = {
      {"http://h/", true},           {"http://u:p@h:81/x", true}, {"http://[::1]:80/", true},
      {"http://[::1]/", true},       {"http:/.//x", false},       {"http:x", false},
      {"http:///x", false},          {"http://u@/x", false},      {"http://:80/x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(HasHost(url), host) << url;
}

}  // namespace

// One rule for the exchange that decodes and the run that names the damage.
TEST(FetchRules, ChunkedIsTheCodingInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"chunked", true}, {"Chunked", true},   {"CHUNKED", true},   {" chunked ", true},
      {"", false},       {"identity", false}, {"chunkedx", false}, {"chunk", false},
  };
  for (const auto& [value, chunked] : cases) EXPECT_EQ(IsChunked(value), chunked) << "'" << value << "'";
}

// Without an authority a path must not start with "//", or the URL reads
// back with a host made of the path: such a path keeps a "/." before it,
// and the URL resolves to itself again.
TEST(FetchRules, PathsOfTwoSlashesStayPaths) {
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

// An invalid Content-Range names neither a start nor a length, so that a
// 206 carrying one is never joined to the bytes held.
TEST(FetchRules, InvalidContentRangesNameNothing) {
  const char* const invalid[] = {
      // The order of the numbers.
      "bytes 500-400/1000",
      "bytes 500-1000/1000",
      // A part left out.
      "bytes 500-/1000",
      "bytes -499/1000",
      "bytes 500-999",
      "bytes 1-2/",
      "bytes */*",
      // Numbers that are not digits alone, blanks inside, other shapes.
      "bytes -0-5/10",
      "bytes +5-9/10",
      "bytes 0x10-20/30",
      "bytes 5 - 9/10",
      "bytes 5-9/10/20",
      "bytes 5-9/x10",
      "bytes=5-9/10",
  };
  for (const char* value : invalid) {
    EXPECT_EQ(ContentRangeStart(value), -1) << value;
    EXPECT_EQ(ContentRangeLength(value), -1) << value;
  }
  EXPECT_EQ(ContentRangeStart(" bytes 999-999/1000 "), 999);
  EXPECT_EQ(ContentRangeLength("bytes 999-999/1000"), 1000);
}

}  // namespace pixreel
