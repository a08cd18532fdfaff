#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixreel {

// A series' own numbers: from First to Last; Last means nothing when it has
// no bound (--until-missing with a count of 0: its end is seen, not known).
struct TSeriesBounds {
  int64_t First = 1;
  int64_t Last = 0;
  bool Bounded = true;
};

// The numbers of a batch of several series, run one after another and
// numbered as one: each series goes on from the last number of the one
// before (from its last URL started, when it had no bound), so a URL's
// number in the batch is its series' base plus its own. Pure.
class TBatchNumbering {
 public:
  TBatchNumbering() = default;
  // UntilMissing: the misses may end any series early, so the URLs of the
  // batch are not known ahead.
  TBatchNumbering(const std::vector<TSeriesBounds>& Series, bool UntilMissing);

  // The "/total" of the memo: the batch's last number; 0: no bound. A
  // single series' is its last number, whatever its first.
  int64_t Count() const { return count_; }
  // The URLs of the batch, when known ahead; 0: not.
  int64_t Urls() const { return urls_; }

  // True while a series has numbers to start: moves on past a series whose
  // numbers have all started or whose end was seen, basing the next one on
  // its last number.
  bool Left();
  // The series whose numbers start next, and its next own number; its
  // number in the batch.
  size_t Current() const { return current_; }
  int64_t Next() const { return next_; }
  int64_t NextInBatch() const { return series_[current_].Base + next_; }
  // The next number has started.
  void Advance() { ++next_; }

  // --until-missing saw the end of Series: nothing more of it starts.
  void EndSeries(size_t Series) { series_[Series].Ended = true; }
  bool Ended(size_t Series) const { return series_[Series].Ended; }
  bool LastEnded() const { return series_.back().Ended; }

 private:
  struct TEntry {
    TSeriesBounds Bounds;
    int64_t Base = 0;  // set when the series is reached
    bool Ended = false;
  };
  std::vector<TEntry> series_;
  size_t current_ = 0;
  int64_t next_ = 0;
  int64_t count_ = 0;
  int64_t urls_ = 0;
};

}  // namespace pixreel
