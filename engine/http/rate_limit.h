#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pixreel {

// The clock a rate limit reads and waits by. Empty members: the steady
// clock and a sleep; a test gives a clock of its own, moved on only by the
// waits asked of it, so that what the limit asks for is known exactly.
struct TRateClock {
  using TTime = std::chrono::steady_clock::time_point;
  std::function<TTime()> Now;
  std::function<void(TTime Until)> SleepUntil;
};

// A cap on the bytes per second that several readers receive together
// (--limit-rate for a whole run, shared by its workers). Each read books
// its bytes on one timeline at the rate; the reader then waits until its
// booking ends, so the bytes read by then never pass the rate times the
// time since the first read. A reader idle for a while earns no credit:
// the limit never lets a burst past the rate. Thread-safe.
class TRateLimit {
 public:
  explicit TRateLimit(int64_t BytesPerSecond, TRateClock Clock = {});

  // Bytes just read; returns once the reader may read on (at once while
  // the readers keep within the rate).
  void Took(int64_t Bytes);
  // The most a read should take at a time: an eighth of a second's bytes
  // (at least 1), so that each wait stays short and a stop or a time-out
  // is seen soon.
  int32_t ReadSize(int32_t Wanted) const;

  int64_t BytesPerSecond() const { return rate_; }

 private:
  TRateClock::TTime Now() const;

  const int64_t rate_;
  const TRateClock clock_;
  std::mutex mu_;
  // Where the bookings end; before the first read, none.
  TRateClock::TTime booked_until_{};
  bool booked_ = false;
};

}  // namespace pixreel
