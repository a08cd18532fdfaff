#pragma once
#include <cstdint>
#include <string>

#include "app/run/batch_run.h"

namespace pixreel {

// What a front end that runs without a user (pixreel-cli, the window with
// --run-into) writes on standard error about a run, so that both read the
// same.

// "N: URL: reason" for a URL that gave nothing to save, without a line
// break; the run's texts come escaped, and a line break that came some
// other way still cannot start a line of its own.
std::string UrlFailureLine(int64_t Number, const std::string& Url, const std::string& Reason);

// The run's tally after its end lines (SummaryLine), or empty when an error
// left the run before it had one.
std::string SummaryAfter(const TBatchRun& Run);

}  // namespace pixreel
