/*
 * Paces several readers along one shared timeline. Took books bytes under the mutex but sleeps
 * after releasing it, so a waiting reader does not keep others from booking.
 */
#include "engine/http/rate_limit.h"

#include <algorithm>
#include <thread>

namespace pixreel {

// A rate below 1 becomes 1, which keeps the division in Took away from zero.
TRateLimit::TRateLimit(int64_t BytesPerSecond, TRateClock Clock)
    : rate_(std::max<int64_t>(1, BytesPerSecond)), clock_(std::move(Clock)) {}

TRateClock::TTime TRateLimit::Now() const {
  return clock_.Now ? clock_.Now() : std::chrono::steady_clock::now();
}

void TRateLimit::Took(int64_t Bytes) {
  if (Bytes <= 0) return;
  using namespace std::chrono;
  TRateClock::TTime until;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const TRateClock::TTime now = Now();
    // An idle limit starts its next booking now, not where the last ended.
    const TRateClock::TTime start = booked_ ? std::max(booked_until_, now) : now;
    // At a rate of 1000, 500 bytes book half a second; 500 more booked at once end at one second.
    booked_until_ = start + duration_cast<steady_clock::duration>(
                                duration<double>(static_cast<double>(Bytes) / static_cast<double>(rate_)));
    booked_ = true;
    until = booked_until_;
  }
  if (clock_.SleepUntil)
    clock_.SleepUntil(until);
  else
    std::this_thread::sleep_until(until);
}

int32_t TRateLimit::ReadSize(int32_t Wanted) const {
  const int64_t eighth = std::max<int64_t>(1, rate_ / 8);
  return static_cast<int32_t>(std::min<int64_t>(Wanted, eighth));
}

}  // namespace pixreel
