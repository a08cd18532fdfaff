/*
 * Checks the two results drawn from a run's tally: the one-line report and the process exit
 * status. Tally feeds outcomes to a summary through Add, and Ended marks such a summary as closed
 * by a row of misses; the tests then compare SummaryLine and ExitStatus with tables of expected
 * values. How the run finished is passed to ExitStatus apart from the tally, so one saved URL
 * gives 4 after a stop but 1 after a failed save.
 */
#include "app/run/run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pixreel {
namespace {

using O = TUrlOutcome;

// The URLs numbered from 1 in order, with these outcomes.
TRunSummary Tally(const std::vector<O>& outcomes, bool stopped = false) {
  TRunSummary s;
  int64_t n = 0;
  // Incremented before use, so the first outcome gets number 1.
  for (O o : outcomes) s.Add(++n, o);
  s.Stopped = stopped;
  return s;
}

// The same, and the series ended after `misses` misses (--until-missing).
TRunSummary Ended(TRunSummary s, int64_t misses) {
  s.EndMisses = misses;
  return s;
}

TEST(RunSummary, LineCountsTheOutcomesAndNamesTheFailedNumbers) {
  struct Case {
    TRunSummary summary;
    std::string line;
  };
  // 24 failures, numbers 2 to 25, are more than the line lists: it names the first 20, 2 to 21,
  // and then "...".
  std::vector<O> many(25, O::Failed);
  many[0] = O::Saved;
  TRunSummary twenty;
  // Exactly 20 failures, 101 to 120: all are named and no "..." follows.
  for (int64_t n = 101; n <= 120; ++n) twenty.Add(n, O::Failed);
  // A stopped URL counts in the total but in none of the three columns, hence "2 URLs" with 1
  // saved. The misses are mentioned only when nothing was tallied; one saved URL drops that text.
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

TEST(RunSummary, ExitStatusFollowsHowTheRunEnded) {
  struct Case {
    TRunFinish finish;
    TRunSummary summary;
    int status;
  };
  // A stop gives 4 and a failed save 1, whatever the tally holds. A completed run gives 3 if a URL
  // failed or was stopped, or if misses ended it with nothing tallied; one skipped URL is enough
  // to make that last case 0.
  const std::vector<Case> cases = {
      {TRunFinish::Completed, Tally({}), 0},
      {TRunFinish::Completed, Tally({O::Saved, O::Skipped}), 0},
      {TRunFinish::Completed, Tally({O::Saved, O::Failed}), 3},
      {TRunFinish::Completed, Tally({O::Failed, O::Failed}), 3},
      {TRunFinish::Completed, Tally({O::Saved, O::Stopped}), 3},
      {TRunFinish::Stopped, Tally({O::Saved}, true), 4},
      {TRunFinish::Stopped, Tally({O::Failed, O::Stopped}, true), 4},
      {TRunFinish::SaveFailed, Tally({O::Saved}), 1},
      {TRunFinish::SaveFailed, Tally({O::Failed}), 1},
      {TRunFinish::Usage, Tally({}), 2},
      {TRunFinish::Completed, Ended(Tally({}), 3), 3},
      {TRunFinish::Completed, Ended(Tally({O::Skipped}), 3), 0},
      {TRunFinish::Stopped, Ended(Tally({}, true), 1), 4},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ExitStatus(cases[i].finish, cases[i].summary), cases[i].status) << "row " << i;
}

}  // namespace
}  // namespace pixreel
