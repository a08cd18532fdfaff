/*
 * Checks which process status ExitStatus gives for a pair of run finish and tally of URL outcomes.
 * One table holds the pairs and a single loop compares each, naming a failing pair by its row
 * index, counted from 0.
 */
#include "app/frontend/exit_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/run_tally.h"

namespace pixreel {
namespace {

using O = TUrlOutcome;
using test::Ended;
using test::Tally;

TEST(ExitStatus, FollowsHowTheRunEnded) {
  struct Case {
    TRunFinish finish;
    TRunSummary summary;
    int status;
  };
  // Stopped, SaveFailed and Usage give 4, 1 and 2 whatever the tally holds. Completed depends on
  // it: Saved and Skipped alone give 0, while one Failed, Stopped or ErrorPage among them gives 3.
  const std::vector<Case> cases = {
      {TRunFinish::Completed, Tally({}), 0},
      {TRunFinish::Completed, Tally({O::Saved, O::Skipped}), 0},
      {TRunFinish::Completed, Tally({O::Saved, O::Failed}), 3},
      {TRunFinish::Completed, Tally({O::Failed, O::Failed}), 3},
      {TRunFinish::Completed, Tally({O::Saved, O::Stopped}), 3},
      {TRunFinish::Completed, Tally({O::Saved, O::ErrorPage, O::Skipped}), 3},
      {TRunFinish::Stopped, Tally({O::ErrorPage}, true), 4},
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
