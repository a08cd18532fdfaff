#include "app/run/miss_streak.h"

#include <gtest/gtest.h>

#include <string>

namespace pixreel {
namespace {

// URLs of one series ending in URL order, as the run notes them: 'F' a
// file, 'm' a miss, 'x' a failure that kept a file, 's' skipped.
TUrlResult Result(char Kind, int64_t Number) {
  TUrlResult result;
  result.Number = Number;
  result.Outcome = Kind == 'F'   ? TUrlOutcome::Saved
                   : Kind == 's' ? TUrlOutcome::Skipped
                                 : TUrlOutcome::Failed;
  if (Kind == 'F' || Kind == 'x') result.File = "P" + std::to_string(Number);
  return result;
}

TEST(MissStreak, MMissesInARowEndTheSeriesAndAreNoFailures) {
  struct Case {
    int64_t limit;
    const char* urls;
    int ends_at;  // the URL whose end ended the series; -1: none
    int64_t failed, saved, skipped, end_misses, listed;
  };
  const Case cases[] = {
      {0, "mFm", -1, 2, 1, 0, 0, 3},  {2, "mFm", -1, 2, 1, 0, 0, 3}, {2, "Fmm", 2, 0, 1, 0, 2, 3},
      {2, "Fmmmm", 2, 0, 1, 0, 4, 3}, {2, "mmF", 1, 0, 1, 0, 2, 3},  {3, "mxm", -1, 3, 0, 0, 0, 3},
      {3, "msmmm", 4, 1, 0, 1, 3, 5}, {1, "m", 0, 0, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "M " << c.limit << ": " << c.urls);
    TMissStreak streak;
    streak.Reset(c.limit);
    TRunSummary summary;
    bool ended = false;
    int ends_at = -1;
    int64_t listed = 0;
    for (int i = 0; c.urls[i] != '\0'; ++i) {
      listed += streak.Note(Result(c.urls[i], i + 1), ended, summary) ? 1 : 0;
      if (!ended && streak.EndsSeries(summary)) {
        ended = true;
        ends_at = i;
      }
    }
    streak.CountAsFailed(summary);
    EXPECT_EQ(ends_at, c.ends_at);
    EXPECT_EQ(summary.Failed, c.failed);
    EXPECT_EQ(summary.Saved, c.saved);
    EXPECT_EQ(summary.Skipped, c.skipped);
    EXPECT_EQ(summary.EndMisses, c.end_misses);
    EXPECT_EQ(listed, c.listed);
  }
}

// What may still be started: the URLs under way that may yet miss, after
// the row of misses when they belong to its series.
TEST(MissStreak, CouldEndCountsTheRowOnlyAfterIt) {
  struct Case {
    int64_t may_miss;
    bool after_row;
    bool could_end;
  };
  const Case cases[] = {{1, true, false}, {2, true, true}, {2, false, false}, {3, false, true}};
  TMissStreak streak;
  streak.Reset(3);
  TRunSummary summary;
  ASSERT_TRUE(streak.Note(Result('m', 1), false, summary));
  for (const Case& c : cases)
    EXPECT_EQ(streak.CouldEnd(c.may_miss, c.after_row), c.could_end) << c.may_miss << " " << c.after_row;
}

}  // namespace
}  // namespace pixreel
