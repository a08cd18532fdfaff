/*
 * Checks the one line that sums up a run, built by SummaryLine from the outcomes added to a
 * TRunSummary. Each case is compared as a whole string, so the order of the parts and the
 * punctuation count too. The first test covers the plain outcomes and the notes at the line's end,
 * the second the error pages and their groups by status.
 */
#include "app/run/output/run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tally.h"

namespace pixreel {
namespace {

using O = TUrlOutcome;
using test::Ended;
using test::Tally;

TEST(RunSummary, LineCountsTheOutcomesAndNamesTheFailedNumbers) {
  struct Case {
    TRunSummary summary;
    std::string line;
  };
  // Number 1 is saved, so numbers 2 to 25 fail: 24 are counted, but the list stops after 20 of
  // them, at 21, and goes on as "...".
  std::vector<O> many(25, O::Failed);
  many[0] = O::Saved;
  // Exactly 20 failures, the most that are listed without "...".
  TRunSummary twenty;
  for (int64_t n = 101; n <= 120; ++n) twenty.Add(n, O::Failed);
  // A stopped URL is in the total but in none of the three counts. The note on misses is dropped
  // once a URL was saved.
  const std::vector<Case> cases = {
      {Tally({}), "0 URLs: 0 saved, 0 skipped, 0 failed"},
      {Tally({O::Saved, O::Skipped, O::Saved}), "3 URLs: 2 saved, 1 skipped, 0 failed"},
      {Tally({O::Saved, O::Failed, O::Saved, O::Failed}),
       "4 URLs: 2 saved, 0 skipped, 2 failed (numbers 2, 4)"},
      {Tally(many),
       "25 URLs: 1 saved, 0 skipped, 24 failed (numbers 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
       "17, "
       "18, 19, 20, 21, ...)"},
      {twenty,
       "20 URLs: 0 saved, 0 skipped, 20 failed (numbers 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, "
       "111, "
       "112, 113, 114, 115, 116, 117, 118, 119, 120)"},
      {Tally({O::Saved, O::Stopped}, true), "2 URLs: 1 saved, 0 skipped, 0 failed; stopped by the user"},
      {Tally({O::Failed}, true), "1 URLs: 0 saved, 0 skipped, 1 failed (numbers 1); stopped by the user"},
      {Ended(Tally({}), 3),
       "0 URLs: 0 saved, 0 skipped, 0 failed; nothing found: the 3 URLs tried were all misses"},
      {Ended(Tally({O::Saved}), 3), "1 URLs: 1 saved, 0 skipped, 0 failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryLine(c.summary), c.line);
}

// Error pages come after the files saved, grouped by status in ascending
// order, each group with its first 20 numbers.
TEST(RunSummary, ErrorPagesAreCountedApartByStatus) {
  struct Page {
    int64_t number;
    int32_t status;
  };
  struct Case {
    std::vector<Page> pages;
    std::string line;
  };
  // The 302 is added last but printed first, and the limit of 20 numbers holds for each status
  // apart.
  std::vector<Page> many;
  for (int64_t n = 1; n <= 21; ++n) many.push_back({n, 404});
  many.push_back({22, 302});
  const std::vector<Case> cases = {
      {{{3, 404}},
       "3 URLs: 1 saved, 1 error page saved (HTTP 404: number 3), 0 skipped, 1 failed (numbers 2)"},
      {{{12, 404}, {7, 503}, {40, 404}},
       "5 URLs: 1 saved, 3 error pages saved (HTTP 404: numbers 12, 40; HTTP 503: number 7), 0 skipped, 1 "
       "failed (numbers 2)"},
      {many,
       "24 URLs: 1 saved, 22 error pages saved (HTTP 302: number 22; HTTP 404: numbers 1, 2, 3, 4, 5, 6, 7, "
       "8, "
       "9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, ...), 0 skipped, 1 failed (numbers 2)"},
  };
  for (const auto& c : cases) {
    // The last case uses numbers 1 and 2 again for error pages; they still count separately, 2 +
    // 22 = 24.
    TRunSummary summary;
    summary.Add(1, O::Saved);
    summary.Add(2, O::Failed);
    for (const Page& p : c.pages) summary.Add(p.number, O::ErrorPage, p.status, p.status == 302);
    EXPECT_EQ(SummaryLine(summary), c.line);
    EXPECT_EQ(summary.Saved, 1);
    EXPECT_EQ(summary.ErrorPages, static_cast<int64_t>(c.pages.size()));
  }
}

}  // namespace
}  // namespace pixreel
