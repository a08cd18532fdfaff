/*
 * Tallies how a run's URLs ended and words the totals for the user. Add puts a URL into Urls and
 * into the count of its outcome, keeping a capped list of numbers for failures and error pages.
 * SummaryLine later reads that tally along with Stopped and EndMisses, which Add leaves alone.
 */
#include "app/run/output/run_summary.h"

namespace pixreel {

std::string_view OutcomeName(TUrlOutcome Outcome) {
  switch (Outcome) {
    case TUrlOutcome::Saved:
      return "saved";
    case TUrlOutcome::ErrorPage:
      return "error page";
    case TUrlOutcome::Skipped:
      return "skipped";
    case TUrlOutcome::Failed:
      return "failed";
    case TUrlOutcome::Stopped:
      return "stopped";
  }
  // Reached only by a value outside the enumerators; the name is then empty.
  return {};
}

void TRunSummary::Add(int64_t Number, TUrlOutcome Outcome, int32_t Status, bool Redirect) {
  ++Urls;
  switch (Outcome) {
    case TUrlOutcome::Saved:
      ++Saved;
      break;
    case TUrlOutcome::ErrorPage: {
      ++ErrorPages;
      (Redirect ? RedirectPages : OtherErrorPages) = true;
      // The first page of a status creates its zeroed entry; pages added with the default status
      // share the key -1.
      TStatusPages& pages = PagesByStatus[Status];
      ++pages.Count;
      // Count goes on past the cap, which is how NumberList knows that numbers were left out: 25
      // pages keep 20 numbers and end in ", ...".
      if (pages.Numbers.size() < kShownFailures) pages.Numbers.push_back(Number);
      break;
    }
    case TUrlOutcome::Skipped:
      ++Skipped;
      break;
    case TUrlOutcome::Failed:
      ++Failed;
      if (FailedNumbers.size() < kShownFailures) FailedNumbers.push_back(Number);
      break;
    case TUrlOutcome::Stopped:
      // A count of URLs, separate from the Stopped flag that SummaryLine words.
      ++StoppedUrls;
      break;
  }
}

namespace {

// "12, 40", then ", ..." when Count is more than the numbers shown.
std::string NumberList(const std::vector<int64_t>& Numbers, int64_t Count) {
  std::string list;
  for (size_t i = 0; i < Numbers.size(); ++i) {
    if (i) list += ", ";
    list += std::to_string(Numbers[i]);
  }
  if (Count > static_cast<int64_t>(Numbers.size())) list += ", ...";
  return list;
}

// ", 5 error pages saved (HTTP 404: numbers 12, 40; HTTP 503: number 7)".
std::string ErrorPagesPart(const TRunSummary& Summary) {
  std::string part = ", " + std::to_string(Summary.ErrorPages) +
                     (Summary.ErrorPages == 1 ? " error page saved (" : " error pages saved (");
  bool first = true;
  // The map is ordered by status, so a negative one, worded "no status", comes first.
  for (const auto& [status, pages] : Summary.PagesByStatus) {
    if (!first) part += "; ";
    first = false;
    part += status >= 0 ? "HTTP " + std::to_string(status) : std::string("no status");
    part += pages.Count == 1 ? ": number " : ": numbers ";
    part += NumberList(pages.Numbers, pages.Count);
  }
  return part + ")";
}

}  // namespace

std::string SummaryLine(const TRunSummary& Summary) {
  std::string line = std::to_string(Summary.Urls) + " URLs: " + std::to_string(Summary.Saved) + " saved";
  if (Summary.ErrorPages > 0) line += ErrorPagesPart(Summary);
  line += ", " + std::to_string(Summary.Skipped) + " skipped, " + std::to_string(Summary.Failed) + " failed";
  if (Summary.Failed > 0 && !Summary.FailedNumbers.empty())
    line += " (numbers " + NumberList(Summary.FailedNumbers, Summary.Failed) + ")";
  if (Summary.Stopped) line += "; stopped by the user";
  // Holds only while Urls is 0, so these words follow a line that begins "0 URLs: 0 saved".
  if (Summary.NothingFound())
    line += "; nothing found: the " + std::to_string(Summary.EndMisses) + " URLs tried were all misses";
  return line;
}

}  // namespace pixreel
