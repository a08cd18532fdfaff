/*
 * Maps the end of a run to a process status: FinishOf sorts the run's end, then ExitStatus weighs
 * its tally.
 */
#include "app/frontend/exit_status.h"

namespace pixreel {

int ExitStatus(TRunFinish Finish, const TRunSummary& Summary) {
  switch (Finish) {
    case TRunFinish::Usage:
      return kExitUsage;
    case TRunFinish::SaveFailed:
      return kExitSaveFailed;
    case TRunFinish::Stopped:
      return kExitStopped;
    case TRunFinish::Completed:
      break;
  }
  // One failed URL among many saved ones is enough for status 3.
  return Summary.Failed > 0 || Summary.ErrorPages > 0 || Summary.StoppedUrls > 0 || Summary.NothingFound()
             ? kExitSomeFailed
             : kExitOk;
}

TRunFinish FinishOf(const TBatchRun& Run) {
  // Checked first, so a failure outranks a stop.
  if (Run.LastEnd() != TBatchRun::TEnd::Completed) return TRunFinish::SaveFailed;
  return Run.Summary().Stopped ? TRunFinish::Stopped : TRunFinish::Completed;
}

}  // namespace pixreel
