/*
 * Tallies how the URLs of a run ended and words the tally as the closing line. Add raises Urls and
 * the counter of the outcome it is given. SummaryLine only reads the tally, together with Stopped
 * and EndMisses, which Add never touches.
 */
#include "app/run/output/run_summary.h"

namespace pixreel {

std::string_view OutcomeName(TUrlOutcome Outcome) {
  switch (Outcome) {
    case TUrlOutcome::Saved:
      return "saved";
    case TUrlOutcome::Skipped:
      return "skipped";
    case TUrlOutcome::Failed:
      return "failed";
    case TUrlOutcome::Stopped:
      return "stopped";
  }
  // Reached only for a value outside the enum, which gets an empty name.
  return {};
}

void TRunSummary::Add(int64_t Number, TUrlOutcome Outcome) {
  ++Urls;
  switch (Outcome) {
    case TUrlOutcome::Saved:
      ++Saved;
      break;
    case TUrlOutcome::Skipped:
      ++Skipped;
      break;
    case TUrlOutcome::Failed:
      ++Failed;
      if (FailedNumbers.size() < kShownFailures) FailedNumbers.push_back(Number);
      break;
    case TUrlOutcome::Stopped:
      ++StoppedUrls;
      break;
  }
}

std::string SummaryLine(const TRunSummary& Summary) {
  std::string line = std::to_string(Summary.Urls) + " URLs: " + std::to_string(Summary.Saved) + " saved, " +
                     std::to_string(Summary.Skipped) + " skipped, " + std::to_string(Summary.Failed) +
                     " failed";
  if (Summary.Failed > 0 && !Summary.FailedNumbers.empty()) {
    line += " (numbers ";
    for (size_t i = 0; i < Summary.FailedNumbers.size(); ++i) {
      if (i) line += ", ";
      line += std::to_string(Summary.FailedNumbers[i]);
    }
    // Failed goes on counting once the list is full: 23 failures show 20 numbers, then ", ...".
    if (Summary.Failed > static_cast<int64_t>(Summary.FailedNumbers.size())) line += ", ...";
    line += ")";
  }
  if (Summary.Stopped) line += "; stopped by the user";
  if (Summary.NothingFound())
    line += "; nothing found: the " + std::to_string(Summary.EndMisses) + " URLs tried were all misses";
  return line;
}

}  // namespace pixreel
