#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pixreel {

// How one URL of a run ended.
enum class TUrlOutcome {
  Saved,  // a file was saved
  // A file was saved, of an answer other than 2xx (a status page, a
  // redirect's own page): the run did not get the URL's file.
  ErrorPage,
  Skipped,  // not fetched: its file exists, or the archive holds it
  Failed,   // no file, or a body known to be incomplete
  Stopped,  // cut short by the user's stop
};

// "saved", "error page", "skipped", "failed" or "stopped".
std::string_view OutcomeName(TUrlOutcome Outcome);

// The tally of a run, one Add per URL as it ends.
struct TRunSummary {
  static constexpr size_t kShownFailures = 20;

  // Status and Redirect tell of an ErrorPage: the answer's status, and
  // whether it was a 3xx with a Location that was not followed.
  void Add(int64_t Number, TUrlOutcome Outcome, int32_t Status = -1, bool Redirect = false);

  int64_t Urls = 0;  // URLs that ended, whatever their outcome
  int64_t Saved = 0;
  // The error pages saved, and for each status the count and the numbers
  // of its first kShownFailures URLs, in order.
  int64_t ErrorPages = 0;
  struct TStatusPages {
    int64_t Count = 0;
    std::vector<int64_t> Numbers;
  };
  std::map<int32_t, TStatusPages> PagesByStatus;
  // Some error page was a redirect's own page, some another status's.
  bool RedirectPages = false;
  bool OtherErrorPages = false;
  // The first media type a file was saved as ".jpg" for, its table having
  // no row for it (see TContentTypes::UnlistedMedia), in the code page;
  // set by the run.
  std::string UnlistedType;
  int64_t Skipped = 0;
  int64_t Failed = 0;
  int64_t StoppedUrls = 0;
  // The numbers of the first kShownFailures failed URLs, in order.
  std::vector<int64_t> FailedNumbers;
  // The user stopped the run; set by the run, not by Add.
  bool Stopped = false;
  // --until-missing: the misses that ended the series, and those past its
  // end. Tried, but in none of the counts above; set by the run.
  int64_t EndMisses = 0;

  // Every URL tried was a miss: a series that found nothing.
  bool NothingFound() const { return Urls == 0 && EndMisses > 0; }
};

// The command line's last line: "N URLs: S saved, K skipped, F failed",
// with ", E error pages saved (HTTP 404: numbers 12, 40; HTTP 503: number
// 7)" after S saved when there are some (statuses in ascending order, each
// with its first kShownFailures numbers, then ", ..."), then " (numbers 3, 7)" when some failed (the first
// kShownFailures, then
// ", ..." when there are more), then "; stopped by the user" for a stopped
// run, or "; nothing found: the N URLs tried were all misses" for a series
// that found nothing. No line break.
std::string SummaryLine(const TRunSummary& Summary);

}  // namespace pixreel
