// The series as tables: the URLs a pattern gives, the count as typed,
// and the progress texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/run/run_words.h"
#include "app/run/series/series.h"
#include "base/codepage.h"
#include "support/code_page_guard.h"

namespace pixreel {
namespace {

TEST(BatchRunHelpers, UrlListCases) {
  struct Case {
    const char* pattern;
    int32_t n;
    bool pad;
    std::vector<std::string> first_and_last;
  };
  const Case cases[] = {
      {"(*).jpg", 100, true, {"001.jpg", "100.jpg"}},
      {"(*).jpg", 100, false, {"1.jpg", "100.jpg"}},
      {"(*)", 9, true, {"1", "9"}},
      {"(*)", 10, true, {"01", "10"}},
      {"a(*)b(*)", 2, false, {"a1b1", "a2b2"}},
      {"same", 3, false, {"same", "same"}},
      {"((*)*)", 1, false, {"(1*)"}},
  };
  for (const auto& c : cases) {
    // The run asks for the numbers 1 to N (CountBelowOneFetchesNothing).
    EXPECT_EQ(UrlAt(c.pattern, c.n, c.pad, 1), c.first_and_last.front()) << c.pattern << " " << c.n;
    EXPECT_EQ(UrlAt(c.pattern, c.n, c.pad, c.n), c.first_and_last.back()) << c.pattern << " " << c.n;
  }
  EXPECT_EQ(ZeroPad("7", 3), "007");
  EXPECT_EQ(ZeroPad("1234", 3), "1234");
  EXPECT_EQ(ZeroPad("5", 0), "5");
  // --from and --width: the number as given, padded to W digits.
  EXPECT_EQ(UrlAt("p(*)", 50, true, 0, 3), "p000");
  EXPECT_EQ(UrlAt("p(*)", 5, true, 12, 4), "p0012");
  EXPECT_EQ(UrlAt("p(*)", 500, true, 7, 0), "p007");
}

TEST(BatchRunHelpers, CountTexts) {
  const std::pair<const char*, int32_t> cases[] = {
      {"", 0},     {"abc", 0},   {"12abc", 0}, {"3000000000", 0}, {" 12", 12},
      {"$10", 16}, {"0x10", 16}, {"-5", -5},   {"12 ", 0},        {"100", 100},
  };
  for (auto [text, n] : cases) EXPECT_EQ(ReadCount(text), n) << "'" << text << "'";
}

// The decimal separator of the user's numeric locale (LC_ALL, LC_NUMERIC,
// LANG), looked up as the run looks it up: the percentages show it.
std::string UserDecimalSeparator() {
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (!loc) return ".";
  std::string sep = nl_langinfo_l(RADIXCHAR, loc);
  freelocale(loc);
  return sep.empty() ? "." : sep;
}

TEST(BatchRunHelpers, ProgressTexts) {
  test::CodePageGuard cp("UTF-8");
  // The texts below are written with '.', their one dot being the separator.
  const std::string sep = UserDecimalSeparator();
  auto shown = [&](std::string text) {
    if (size_t at = text.find('.'); at != std::string::npos) text.replace(at, 1, sep);
    return text;
  };
  struct Case {
    int64_t received, length;
    const char* text;
  };
  const Case cases[] = {
      {0, 51200, "[1/100] 已下载: 0K/50K (0.00%)"},
      {2048, 1024, "[1/100] 已下载: 2K/1K (200.00%)"},
      {12800, 0, "[1/100] 已下载: 12K"},
      {12800, -1, "[1/100] 已下载: 12K"},
      {1023, -1, "[1/100] 已下载: 0K"},
      {1, 3, "[1/100] 已下载: 0K/0K (33.33%)"},
      {2, 3, "[1/100] 已下载: 0K/0K (66.67%)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WideToUtf8(ToWide(ProgressText(1, 100, c.received, c.length))), shown(c.text));
  EXPECT_EQ(WideToUtf8(ToWide(ProgressText(3, 100, 12800, 51200))),
            shown("[3/100] 已下载: 12K/50K (25.00%)"));
}

}  // namespace
}  // namespace pixreel
