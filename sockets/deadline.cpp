/*
 * Turns an optional point on the steady clock into poll time-outs: Within and Cut both take the
 * time left from MsLeft and differ in how they round it.
 */
#include "sockets/deadline.h"

#include <algorithm>

namespace pixreel {

TDeadline TDeadline::After(int64_t Ms, TClock::time_point Now) {
  if (Ms < 0) return TDeadline();
  return TDeadline(Now + std::chrono::milliseconds(Ms));
}

int64_t TDeadline::MsLeft(TClock::time_point Now) const {
  if (!at_) return INT64_MAX;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*at_ - Now).count();
}

int32_t TDeadline::Within(TClock::time_point Now) const {
  if (!at_) return -1;
  return static_cast<int32_t>(std::clamp<int64_t>(MsLeft(Now), 0, INT32_MAX));
}

int32_t TDeadline::Cut(int32_t TimeoutMs, TClock::time_point Now) const {
  if (!at_) return TimeoutMs;
  const int64_t left = MsLeft(Now);
  if (left <= 0) return 0;
  // With 4.3 ms left, MsLeft gives 4 and the bound is 5.
  const auto bounded = static_cast<int32_t>(std::min<int64_t>(left + 1, INT32_MAX));
  return TimeoutMs < 0 ? bounded : std::min(TimeoutMs, bounded);
}

}  // namespace pixreel
