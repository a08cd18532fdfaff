/*
 * Numbers several series as one batch. The constructor totals them; Left then steps through them,
 * and must return true before Next or NextInBatch is used.
 */
#include "app/run/batch_numbering.h"

#include <algorithm>

namespace pixreel {

TBatchNumbering::TBatchNumbering(const std::vector<TSeriesBounds>& Series, bool UntilMissing) {
  for (const TSeriesBounds& bounds : Series) series_.push_back({bounds});
  bool bounded = true;
  for (const TEntry& series : series_) {
    const int64_t first = series.Bounds.First;
    // An empty series such as 5 to 2 counts as 0 URLs, not as a negative number.
    const int64_t last = std::max(series.Bounds.Last, first - 1);
    // Series 3 to 5 and 1 to 4 give a count of 9 but 7 URLs.
    count_ += last - first + 1 + (&series == &series_.front() ? first - 1 : 0);
    urls_ += last - first + 1;
    bounded = bounded && series.Bounds.Bounded;
  }
  if (!bounded) count_ = 0;
  if (!bounded || UntilMissing) urls_ = 0;
  if (series_.size() == 1) count_ = bounded ? std::max<int64_t>(series_.front().Bounds.Last, 0) : 0;
  if (!series_.empty()) next_ = series_.front().Bounds.First;
}

bool TBatchNumbering::Left() {
  while (current_ < series_.size()) {
    const TEntry& series = series_[current_];
    if (!series.Ended && next_ <= series.Bounds.Last) return true;
    // An unbounded series is left only once its end was seen: the next is
    // numbered on from its last URL started.
    const int64_t end =
        series.Base +
        (series.Bounds.Bounded ? std::max(series.Bounds.Last, series.Bounds.First - 1) : next_ - 1);
    if (++current_ == series_.size()) break;
    TEntry& following = series_[current_];
    // After an end of 5, a series from 10 gets base -4, so its first number is 6.
    following.Base = end - following.Bounds.First + 1;
    next_ = following.Bounds.First;
  }
  return false;
}

}  // namespace pixreel
