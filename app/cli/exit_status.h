#pragma once
#include "app/run/output/run_summary.h"

namespace pixreel {

// pixreel-cli's exit statuses, as README lists them. The window gives only
// the usage error's, its own kExitUsage beside its main.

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

}  // namespace pixreel
