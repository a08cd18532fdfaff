// curl's globs as tables: the URLs of curl's documented cases (padding,
// steps, letters, lists, products in curl's order), the bound, and the
// globs curl refuses.

#include "app/run/series/url_glob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/run/series/pattern_series.h"

namespace pixreel {
namespace {

// Every URL of a pattern, or the error.
std::vector<std::string> Expand(const std::string& Pattern, std::string& Error) {
  const std::optional<TUrlGlob> glob = TUrlGlob::Parse(Pattern, Error);
  std::vector<std::string> urls;
  if (!glob) return urls;
  for (int64_t i = 0; i < glob->Size() && i < 1000; ++i) urls.push_back(glob->UrlAt(i, "#"));
  return urls;
}

TEST(UrlGlob, CurlsCasesExpandAsCurlExpandsThem) {
  struct Case {
    const char* pattern;
    int64_t size;
    std::vector<std::string> first;  // the first URLs
    std::string last;
  };
  const Case cases[] = {
      {"f[1-3].txt", 3, {"f1.txt", "f2.txt", "f3.txt"}, "f3.txt"},
      {"[1-100].png", 100, {"1.png", "2.png"}, "100.png"},
      // The start's width pads, as "%0*d" of its digits.
      {"[001-100].png", 100, {"001.png", "002.png"}, "100.png"},
      {"[01-100]", 100, {"01", "02"}, "100"},
      {"[0-9]", 10, {"0", "1"}, "9"},
      {"[0-100:2]", 51, {"0", "2", "4"}, "100"},
      {"[1-100:10]", 10, {"1", "11", "21"}, "91"},
      {"[008-012:2]", 3, {"008", "010", "012"}, "012"},
      {"[a-z]", 26, {"a", "b"}, "z"},
      {"[a-z:2]", 13, {"a", "c", "e"}, "y"},
      {"[A-C]x", 3, {"Ax", "Bx", "Cx"}, "Cx"},
      {"[5-5]", 1, {"5"}, "5"},
      {"site.{one,two,three}.com", 3, {"site.one.com", "site.two.com", "site.three.com"}, "site.three.com"},
      {"p{,s}", 2, {"p", "ps"}, "ps"},
      {"{a\\,b,c}", 2, {"a,b", "c"}, "c"},
      // A product: the rightmost glob varies fastest.
      {"archive[1996-1999]/vol[1-4]/part{a,b,c}.html",
       48,
       {"archive1996/vol1/parta.html", "archive1996/vol1/partb.html", "archive1996/vol1/partc.html",
        "archive1996/vol2/parta.html"},
       "archive1999/vol4/partc.html"},
      {"{x,y}[1-2]", 4, {"x1", "x2", "y1", "y2"}, "y2"},
      // No glob: one URL, the brackets escaped or an IPv6 address as given.
      {"plain", 1, {"plain"}, "plain"},
      {"a\\[1-2\\]\\{b\\}", 1, {"a[1-2]{b}"}, "a[1-2]{b}"},
      {"http://[::1]:8080/[1-2]", 2, {"http://[::1]:8080/1", "http://[::1]:8080/2"}, "http://[::1]:8080/2"},
      {"http://[fe80::1%25eth0]/x", 1, {"http://[fe80::1%25eth0]/x"}, "http://[fe80::1%25eth0]/x"},
      // "(*)" between the globs is the running number.
      {"(*)-[a-b]", 2, {"#-a", "#-b"}, "#-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    const std::optional<TUrlGlob> glob = TUrlGlob::Parse(c.pattern, error);
    ASSERT_TRUE(glob) << error;
    EXPECT_EQ(glob->Size(), c.size);
    const std::vector<std::string> urls = Expand(c.pattern, error);
    ASSERT_GE(urls.size(), c.first.size());
    EXPECT_EQ(std::vector<std::string>(urls.begin(), urls.begin() + static_cast<long>(c.first.size())),
              c.first);
    EXPECT_EQ(urls.back(), c.last);
  }
}

TEST(UrlGlob, ValuesComeInPatternOrder) {
  std::string error;
  const std::optional<TUrlGlob> glob = TUrlGlob::Parse("/{cat,dog}/[01-12]/[a-b].jpg", error);
  ASSERT_TRUE(glob) << error;
  EXPECT_EQ(glob->Globs(), 3u);
  std::vector<std::string> values;
  // Index 5: cat, 03, b (2 letters, 12 numbers: 5 = 0*24 + 2*2 + 1).
  EXPECT_EQ(glob->UrlAt(5, "", &values), "/cat/03/b.jpg");
  EXPECT_EQ(values, (std::vector<std::string>{"cat", "03", "b"}));
  EXPECT_EQ(glob->UrlAt(47, "", &values), "/dog/12/b.jpg");
  EXPECT_EQ(values, (std::vector<std::string>{"dog", "12", "b"}));
}

TEST(UrlGlob, BadGlobsAreRefusedWithWhereTheyAre) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const Case cases[] = {
      {"[5-1]", "bad range [5-1] at column 1"},
      {"x[1-]", "bad range [1-] at column 2"},
      {"[-5]", "bad range [-5] at column 1"},
      {"[]", "bad range [] at column 1"},
      {"[1-2-3]", "bad range [1-2-3] at column 1"},
      {"[a-5]", "bad range [a-5] at column 1"},
      {"[a-Z]", "bad range [a-Z] at column 1"},
      {"[z-a]", "bad range [z-a] at column 1"},
      {"[1-5:0]", "bad step in [1-5:0] at column 1"},
      {"[1-5:]", "bad step in [1-5:] at column 1"},
      // curl's bounds on a step: within the span, and 1 for a single value.
      {"[1-5:9]", "bad range [1-5:9] at column 1"},
      {"[3-3:2]", "bad range [3-3:2] at column 1"},
      {"[a-c:5]", "bad range [a-c:5] at column 1"},
      {"[1-9999999999999999999]", "bad range [1-9999999999999999999] at column 1"},
      {"img[1-5", "\"[\" without \"]\" at column 4"},
      {"{a,b", "\"{\" without \"}\" at column 1"},
      {"a]b", "\"]\" without \"[\" at column 2"},
      {"a}b", "\"}\" without \"{\" at column 2"},
      {"{a,[1-2]}", "a glob inside a list at column 4"},
      {"{a,{b}}", "a glob inside a list at column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    EXPECT_FALSE(TUrlGlob::Parse(c.pattern, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(UrlGlob, APatternMakesAtMostTheBoundUnlessTheCountSaysMore) {
  struct Case {
    const char* pattern;
    int32_t count;
    bool made;
  };
  const Case cases[] = {
      {"[1-1000][1-100]", 100, true},     // 100,000: the bound
      {"[1-1000][1-101]", 100, false},    // 101,000
      {"[1-1000][1-101]", 101000, true},  // the count allows it
      {"[1-100001]", 0, false},
      // A product past int64 saturates, and is refused all the same.
      {"[1-999999999999999999][1-999999999999999999][1-9]", 0x7FFFFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    const std::optional<TPatternSeries> series =
        TPatternSeries::Make(c.pattern, {.Count = c.count, .Glob = true}, error);
    EXPECT_EQ(series.has_value(), c.made) << error;
    if (!c.made) {
      EXPECT_THAT(error, testing::HasSubstr("makes more than"));
    }
  }
  std::string error;
  const std::optional<TPatternSeries> glob = TPatternSeries::Make("[1-1000][1-100]", {.Glob = true}, error);
  ASSERT_TRUE(glob);
  EXPECT_EQ(glob->First(), 1);
  EXPECT_EQ(glob->Last(), 100000);
  EXPECT_EQ(glob->UrlAt(100000), "1000100");
}

// A series of each kind: "(*)" with the count, a glob with its own size; the
// running number padded as the URL's number is.
TEST(PatternSeries, NumbersAndUrlsOfEachKind) {
  struct Case {
    const char* pattern;
    TSeriesRules rules;
    int64_t first, last;
    int64_t at;
    const char* url;
    const char* number;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"/(*).jpg", {.Count = 100, .Padding = true}, 1, 100, 7, "/007.jpg", "007", {}},
      {"/(*).jpg", {.Count = 20, .From = 5}, 5, 20, 5, "/5.jpg", "5", {}},
      {"/(*).jpg", {.Count = 0, .Unbounded = true}, 1, 0x7FFFFFFF, 3, "/3.jpg", "3", {}},
      // Without --glob the brackets are text.
      {"/[1-3]/(*)", {.Count = 2}, 1, 2, 2, "/[1-3]/2", "2", {}},
      {"/[1-3]/(*)", {.Count = 2, .Padding = true, .Glob = true}, 1, 3, 2, "/2/2", "2", {"2"}},
      {"/{a,b}[1-50]", {.Count = 100, .Padding = true, .Glob = true}, 1, 100, 51, "/b1", "051", {"b", "1"}},
      // With --glob a pattern without globs is a "(*)" series.
      {"/(*)", {.Count = 3, .Glob = true}, 1, 3, 3, "/3", "3", {}},
      // ... and its escaped brackets are the brackets, as where a glob remains.
      {"/\\{x\\}/(*)", {.Count = 3, .Glob = true}, 1, 3, 2, "/{x}/2", "2", {}},
      {"/\\[x\\]/(*)", {.Count = 3, .Glob = true}, 1, 3, 2, "/[x]/2", "2", {}},
      {"/\\[x\\]/[1-2]", {.Count = 3, .Glob = true}, 1, 2, 1, "/[x]/1", "1", {"1"}},
      // Without --glob a backslash is text.
      {"/\\{x\\}/(*)", {.Count = 3}, 1, 3, 2, "/\\{x\\}/2", "2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    const std::optional<TPatternSeries> series = TPatternSeries::Make(c.pattern, c.rules, error);
    ASSERT_TRUE(series) << error;
    EXPECT_EQ(series->First(), c.first);
    EXPECT_EQ(series->Last(), c.last);
    EXPECT_EQ(series->Bounded(), !c.rules.Unbounded);
    std::vector<std::string> values{"stale"};
    EXPECT_EQ(series->UrlAt(c.at, &values), c.url);
    EXPECT_EQ(series->NumberAt(c.at), c.number);
    EXPECT_EQ(values, c.values);
  }
}

TEST(PatternSeries, WarningsPointAtWhatTheUserMeant) {
  struct Case {
    const char* pattern;
    bool glob;
    int32_t count;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {"http://h/a.jpg", false, 100, "no (*) in the pattern: every URL is the same (http://h/a.jpg)"},
      {"http://h/a.jpg", true, 100, "no (*) in the pattern: every URL is the same (http://h/a.jpg)"},
      // One URL is no repetition.
      {"http://h/a.jpg", false, 1, ""},
      {"http://h/(*).jpg", false, 100, ""},
      {"http://h/img[1-10].jpg", false, 100,
       "the pattern http://h/img[1-10].jpg holds curl's brackets: give --glob to expand them"},
      {"http://h/{a,b}.jpg", false, 1,
       "the pattern http://h/{a,b}.jpg holds curl's brackets: give --glob to expand them"},
      {"http://h/img[1-10].jpg", true, 100, ""},
      {"http://[::1]/(*)", false, 100, ""},
      // Brackets that are no glob are text, not a hint.
      {"http://h/[x]/(*)", false, 100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    const std::optional<TPatternSeries> series =
        TPatternSeries::Make(c.pattern, {.Count = c.count, .Glob = c.glob}, error);
    ASSERT_TRUE(series) << error;
    EXPECT_EQ(PatternWarning(c.pattern, c.glob, *series), c.warning);
  }
}

}  // namespace
}  // namespace pixreel
