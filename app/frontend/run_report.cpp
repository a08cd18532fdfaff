/*
 * Words a run's error output: a line for a failed URL and the closing tally.
 */
#include "app/frontend/run_report.h"

#include "app/run/output/run_summary.h"
#include "base/codepage.h"
#include "base/shown_text.h"

namespace pixreel {

std::string UrlFailureLine(int64_t Number, const std::string& Url, const std::string& Reason) {
  return std::to_string(Number) + ": " + ShownText(CpToValidUtf8(Url)) + ": " + ShownText(Reason);
}

std::string SummaryAfter(const TBatchRun& Run) {
  // Only this end drops the tally; a stopped run still gets one.
  if (Run.LastEnd() == TBatchRun::TEnd::Failed) return {};
  return SummaryLine(Run.Summary());
}

}  // namespace pixreel
