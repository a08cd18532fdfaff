#pragma once
#include "app/run/batch_run.h"
#include "app/run/output/run_summary.h"

namespace pixreel {

// pixreel-cli's exit statuses, as README lists them; the window's with
// --run-into are the same.

// How a run ended, for its exit status.
enum class TRunFinish {
  Completed,   // it reached its end (or the end of the series)
  Stopped,     // the user stopped it
  SaveFailed,  // a save failed and ended it
  Usage,       // it did not start: a usage error
};

inline constexpr int kExitOk = 0;  // every URL saved or skipped
inline constexpr int kExitSaveFailed = 1;
inline constexpr int kExitUsage = 2;
// Completed, but some URL gave no file (or only an error page), or none
// did.
inline constexpr int kExitSomeFailed = 3;
inline constexpr int kExitStopped = 4;

int ExitStatus(TRunFinish Finish, const TRunSummary& Summary);

// How Run's last click ended: a save failure or an error that left the run
// (or a run that never started) as SaveFailed.
TRunFinish FinishOf(const TBatchRun& Run);

}  // namespace pixreel
