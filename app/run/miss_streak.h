#pragma once
#include <cstdint>
#include <vector>

#include "app/run/output/results_file.h"
#include "app/run/output/run_summary.h"

namespace pixreel {

// --until-missing M: the URLs of a series that gave no file, in a row, in
// URL order. M of them end the series: they are no failures, and neither
// is a miss past the end (a URL under way when it was seen). Misses that
// do not end it count as failed once a file breaks the row, the series
// changes or the run ends. Without the flag (M 0) every URL counts at once.
// Pure.
class TMissStreak {
 public:
  // A URL that gave no file.
  static bool IsMiss(const TUrlResult& Result) {
    return Result.Outcome == TUrlOutcome::Failed && !Result.File;
  }

  // A run begins; Limit is M (0: no flag).
  void Reset(int64_t Limit);
  // A URL has ended, in URL order; SeriesEnded: its series' end was seen.
  // What is known goes to Summary. False for a miss past the end, which
  // the results file does not list.
  bool Note(const TUrlResult& Result, bool SeriesEnded, TRunSummary& Summary);
  // True once the row has reached M: its misses go to Summary's EndMisses
  // and a new row begins.
  bool EndsSeries(TRunSummary& Summary);
  // The misses of the row count as failed (the series changed, the run
  // ended), and a new row begins.
  void CountAsFailed(TRunSummary& Summary);
  // MayMiss more URLs, after the row when AfterRow, could end the series.
  bool CouldEnd(int64_t MayMiss, bool AfterRow) const;

 private:
  int64_t limit_ = 0;
  std::vector<int64_t> row_;  // the numbers of the misses in a row
};

}  // namespace pixreel
