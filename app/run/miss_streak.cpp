#include "app/run/miss_streak.h"

namespace pixreel {

void TMissStreak::Reset(int64_t Limit) {
  limit_ = Limit;
  row_.clear();
}

bool TMissStreak::Note(const TUrlResult& Result, bool SeriesEnded, TRunSummary& Summary) {
  const bool miss = IsMiss(Result);
  if (miss && SeriesEnded) {
    ++Summary.EndMisses;
    return false;
  }
  if (miss && limit_ > 0) {
    row_.push_back(Result.Number);
  } else {
    CountAsFailed(Summary);
    Summary.Add(Result.Number, Result.Outcome, Result.StatusCode, Result.RedirectPage);
  }
  return true;
}

bool TMissStreak::EndsSeries(TRunSummary& Summary) {
  if (limit_ <= 0 || static_cast<int64_t>(row_.size()) < limit_) return false;
  Summary.EndMisses += static_cast<int64_t>(row_.size());
  row_.clear();
  return true;
}

void TMissStreak::CountAsFailed(TRunSummary& Summary) {
  for (int64_t number : row_) Summary.Add(number, TUrlOutcome::Failed);
  row_.clear();
}

bool TMissStreak::CouldEnd(int64_t MayMiss, bool AfterRow) const {
  return MayMiss + (AfterRow ? static_cast<int64_t>(row_.size()) : 0) >= limit_;
}

}  // namespace pixreel
