#pragma once
#include <cstdint>
#include <deque>
#include <optional>

namespace pixreel {

// A count's rate over the last few seconds (bytes, files), from samples of
// its running total. Times are seconds on any steady clock the caller
// reads; nothing here reads one.
class TRateSmoother {
 public:
  explicit TRateSmoother(double WindowSeconds) : window_(WindowSeconds) {}

  // The count had reached Total at Seconds. A total below the newest one
  // starts the count again (a new try of a file); a time before the
  // newest one counts as the newest.
  void Add(double Seconds, int64_t Total);
  void Reset() { samples_.clear(); }
  // The rate at Now over the last window (less at the start): the count's
  // growth since the window's start over its seconds, so that it falls
  // while nothing comes. None while that spans less than half a second,
  // too short to tell.
  std::optional<double> PerSecond(double Now) const;

 private:
  struct TSample {
    double Seconds;
    int64_t Total;
  };
  double window_;
  std::deque<TSample> samples_;  // oldest first; the first at or before the window's start
};

}  // namespace pixreel
