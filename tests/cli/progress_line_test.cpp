/*
 * Pins the exact text of the terminal progress line for given run states, rates, widths and
 * languages. Small builders make a status and a set of rates, and ProgressLine turns them into one
 * line that is compared whole or by a fragment. The wide cases settle which fields appear, and the
 * narrow ones settle the order in which they go. The helpers that measure columns and format
 * sizes, rates and durations are checked on their own at the end.
 */
#include "app/cli/progress_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// 64-bit, because products such as 7384 * kMiB, about 7.7 billion, do not fit a 32-bit int.
constexpr int64_t kMiB = int64_t{1024} * 1024;

// File 3 of 12 in progress while 8 of the run's 12 URLs have ended. An Announced of -1 means the
// length is not known, so the line then has no percentage, bar or time left.
TRunStatus Receiving(int64_t Received, int64_t Announced) {
  TRunStatus s;
  s.Activity = TRunStatus::TActivity::Receiving;
  s.Url = "http://127.0.0.1/a/3.jpg";
  s.Current = 3;
  s.Total = 12;
  s.Received = Received;
  s.Announced = Announced;
  s.Run.Ended = 8;
  s.Run.Urls = 12;
  return s;
}

TRunStatus Connecting(std::string Url) {
  TRunStatus s = Receiving(0, -1);
  s.Activity = TRunStatus::TActivity::Connecting;
  s.Url = std::move(Url);
  return s;
}

// Activity keeps its default value, which the line shows as "done".
TRunStatus Done() {
  TRunStatus s;
  s.Current = s.Total = 12;
  s.Run.Ended = s.Run.Urls = 12;
  return s;
}

// Rates as the view would give them; none: not known yet.
TLineRates Rates(std::optional<double> File, std::optional<double> RunBytes = {},
                 std::optional<double> RunFiles = {}) {
  TLineRates r;
  r.FileBytes = File;
  r.RunBytes = RunBytes;
  r.RunFiles = RunFiles;
  return r;
}

// "[=======>   ]" as the bar of a quarter in 32 columns.
const std::string kQuarterBar = "[=======>" + std::string(22, ' ') + "]";

// With 1 of 4 MiB received, the 3 MiB left at 1 MiB/s give ETA 0:03. The run has 12 - 8 = 4 URLs
// left, which at 2 files/s give ETA 0:02; the run's time comes from files, not bytes.
const TLineRates kRates = Rates(1.0 * kMiB, 1.5 * kMiB, 2.0);

// On a wide terminal: every field the record and the rates give.
TEST(ProgressLine, ShowsTheFieldsTheRecordAndTheRatesGive) {
  struct Case {
    const char* name;
    TRunStatus status;
    TLineRates rates;
    bool overall;
    TLanguage language;
    std::string line;
  };
  // Zero Urls stands for a total not known yet: the run part reads "8 URLs" instead of "8/12 URLs"
  // and has no time left.
  TRunStatus unknown_run = Receiving(kMiB, 4 * kMiB);
  unknown_run.Run.Urls = 0;
  const Case cases[] = {
      {"known length", Receiving(kMiB, 4 * kMiB), kRates, false, TLanguage::English,
       "[3/12] 1.0 MiB/4.0 MiB 25% " + kQuarterBar + " 1.0 MiB/s ETA 0:03"},
      {"no length", Receiving(kMiB / 2, -1), kRates, false, TLanguage::English, "[3/12] 512.0 KiB 1.0 MiB/s"},
      {"no rate yet",
       Receiving(kMiB, 4 * kMiB),
       {},
       false,
       TLanguage::English,
       "[3/12] 1.0 MiB/4.0 MiB 25% " + kQuarterBar},
      {"a few bytes", Receiving(100, -1), Rates(50.0), false, TLanguage::English, "[3/12] 100 B 50 B/s"},
      {"connecting",
       Connecting("http://127.0.0.1/a/3.jpg"),
       {},
       false,
       TLanguage::English,
       "[3/12] connecting http://127.0.0.1/a/3.jpg"},
      {"several workers", Receiving(kMiB, 4 * kMiB), kRates, true, TLanguage::English,
       "[3/12] 1.0 MiB/4.0 MiB 25% " + kQuarterBar +
           " 1.0 MiB/s ETA 0:03 | 8/12 URLs 2.0 files/s 1.5 MiB/s ETA 0:02"},
      {"a batch of no known end", unknown_run, kRates, true, TLanguage::English,
       "[3/12] 1.0 MiB/4.0 MiB 25% " + kQuarterBar + " 1.0 MiB/s ETA 0:03 | 8 URLs 2.0 files/s 1.5 MiB/s"},
      {"done", Done(), Rates({}, 1.5 * kMiB, 2.0), true, TLanguage::English,
       "done | 12/12 URLs 2.0 files/s 1.5 MiB/s"},
      {"known length, Chinese", Receiving(kMiB, 4 * kMiB), kRates, true, TLanguage::Chinese,
       "[3/12] 已下载 1.0 MiB/4.0 MiB 25% " + kQuarterBar +
           " 1.0 MiB/s 剩余 0:03 | 8/12 个 URL 2.0 个文件/秒 1.5 MiB/s 剩余 0:02"},
      {"connecting, Chinese",
       Connecting("http://127.0.0.1/a/3.jpg"),
       {},
       false,
       TLanguage::Chinese,
       "[3/12] 正在连接 http://127.0.0.1/a/3.jpg"},
      {"done, Chinese", Done(), {}, false, TLanguage::Chinese, "完成"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressLine(c.status, c.rates, c.overall, 200, c.language), c.line);
  }
}

// The time left of a long body and of a long batch, and none when the
// speed is nothing.
TEST(ProgressLine, TimeLeftReadsInHoursAndIsLeftOutWithoutSpeed) {
  // 7384 seconds at 1 MiB/s: 2 hours (7200), 3 minutes (180) and 4 seconds.
  const TRunStatus big = Receiving(0, 7384 * kMiB);
  EXPECT_THAT(ProgressLine(big, Rates(1.0 * kMiB), false, 200, TLanguage::English),
              HasSubstr(" 1.0 MiB/s ETA 2:03:04"));
  EXPECT_THAT(ProgressLine(big, Rates(0.0), false, 200, TLanguage::English), Not(HasSubstr("ETA")));
  // 100000 URLs left at one a second: 27 hours (97200), 46 minutes (2760) and 40 seconds. Hours
  // are not folded into days.
  TRunStatus long_run = Done();
  long_run.Run.Ended = 1;
  long_run.Run.Urls = 100001;
  EXPECT_THAT(ProgressLine(long_run, Rates({}, {}, 1.0), true, 200, TLanguage::English),
              HasSubstr("1/100001 URLs 1.0 files/s ETA 27:46:40"));
  EXPECT_THAT(ProgressLine(long_run, Rates({}, {}, 0.0), true, 200, TLanguage::English),
              Not(HasSubstr("ETA")));
}

// Narrower terminals: the bar goes first, then the times left and the
// speeds, the head's number last; a long URL is cut; what still does not
// fit is cut at a character.
TEST(ProgressLine, NarrowTerminalsShedTheLeastNeededFieldsFirst) {
  const TRunStatus known = Receiving(kMiB, 4 * kMiB);
  auto line = [&](const TRunStatus& Status, int Width, TLanguage Language = TLanguage::English) {
    return ProgressLine(Status, kRates, false, Width, Language);
  };
  // The text may take 59 columns, as the last one stays free. The other fields and their blanks
  // use 46, leaving 13 for the bar, brackets included. A quarter of its 11 inner cells is 2.75,
  // rounded down to two "=" before the ">".
  EXPECT_EQ(line(known, 60), "[3/12] 1.0 MiB/4.0 MiB 25% [==>        ] 1.0 MiB/s ETA 0:03");
  EXPECT_EQ(line(known, 50), "[3/12] 1.0 MiB/4.0 MiB 25% 1.0 MiB/s ETA 0:03");
  EXPECT_EQ(line(known, 30), "[3/12] 1.0 MiB/4.0 MiB 25%");
  EXPECT_EQ(line(known, 10), "[3/12]");
  EXPECT_EQ(line(known, 4), "[3/");
  EXPECT_EQ(line(known, 1), "");
  EXPECT_EQ(line(known, 0), "");
  // The "..." counts towards the limit: 18 columns of head, 18 of URL and 3 dots make 39.
  EXPECT_EQ(line(Connecting("http://127.0.0.1/" + std::string(100, 'a')), 40),
            "[3/12] connecting http://127.0.0.1/a...");
  // A wide character is never cut in half.
  EXPECT_EQ(line(Done(), 4, TLanguage::Chinese), "完");
}

// Every form, in both languages, fits every width from none to a wide one.
TEST(ProgressLine, FitsEveryWidth) {
  std::vector<TRunStatus> statuses{Receiving(kMiB, 4 * kMiB), Receiving(kMiB, -1),
                                   Connecting("http://127.0.0.1/" + std::string(300, 'a') + "/完成"), Done()};
  for (const TRunStatus& status : statuses)
    for (const bool overall : {false, true})
      for (const TLanguage language : {TLanguage::English, TLanguage::Chinese})
        for (int width = 0; width <= 160; ++width) {
          const std::string text = ProgressLine(status, kRates, overall, width, language);
          SCOPED_TRACE(text);
          // The max keeps width 0 from giving -1, which as a size_t would be a huge limit that any
          // text meets.
          ASSERT_LE(TextColumns(text), static_cast<size_t>(std::max(width - 1, 0))) << width;
          // An empty line would pass the limit above at every width, so from 12 columns on some
          // text is required.
          if (width >= 12) {
            ASSERT_FALSE(text.empty());
          }
        }
}

TEST(ProgressLine, TextColumnsCountWideCharactersTwiceAndCombiningMarksNot) {
  EXPECT_EQ(TextColumns(""), 0u);
  EXPECT_EQ(TextColumns("abc"), 3u);
  EXPECT_EQ(TextColumns("完成"), 4u);
  EXPECT_EQ(TextColumns("e\xcc\x81"), 1u);     // e and a combining acute
  EXPECT_EQ(TextColumns("\xef\xbc\xa1"), 2u);  // a fullwidth A
  EXPECT_EQ(TextColumns("\xe4\xb8"), 2u);      // a cut sequence: its bytes alone
}

// Values below 1024 stay whole bytes, and larger ones get one decimal in the next unit. Durations
// round to the nearest second before they are split, so 59.6 reads 1:00 and not 0:60; hours appear
// only once there are any.
TEST(ProgressLine, SizesRatesAndTimesRead) {
  EXPECT_EQ(SizeText(0), "0 B");
  EXPECT_EQ(SizeText(1023), "1023 B");
  EXPECT_EQ(SizeText(1536), "1.5 KiB");
  EXPECT_EQ(SizeText(5 * kMiB), "5.0 MiB");
  EXPECT_EQ(RateText(512), "512 B/s");
  EXPECT_EQ(RateText(1536), "1.5 KiB/s");
  EXPECT_EQ(RateText(3.0 * 1024 * kMiB), "3.0 GiB/s");
  EXPECT_EQ(DurationText(0), "0:00");
  EXPECT_EQ(DurationText(59.6), "1:00");
  EXPECT_EQ(DurationText(3599), "59:59");
  EXPECT_EQ(DurationText(3723), "1:02:03");
}

}  // namespace
}  // namespace pixreel
