/*
 * Reads the system's clocks for a run: the steady one for pacing, the local time for name stamps.
 */
#include "app/run/run_clock.h"

#include "base/root.h"

namespace pixreel {

double TRealRunClock::PaceNow() {
  // Only differences between two readings mean anything; changes to the system time do not affect
  // them.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string TRealRunClock::Stamp() {
  // As TimeStamp: "yyyyMMddHHnnss" of the local time, then the milliseconds.
  using namespace std::chrono;
  const system_clock::time_point now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  // Without this step a second rounded up would make ms negative; it keeps ms within 0 to 999 for
  // the three digits below.
  if (system_clock::from_time_t(secs) > now) --secs;  // to_time_t may round
  const auto ms = duration_cast<milliseconds>(now - system_clock::from_time_t(secs)).count();
  if (secs != stamp_second_) {
    stamp_prefix_ = FormatDateTime("yyyyMMddHHnnss", system_clock::from_time_t(secs));
    stamp_second_ = secs;
  }
  std::string stamp = stamp_prefix_;
  stamp += static_cast<char>('0' + ms / 100);
  stamp += static_cast<char>('0' + ms / 10 % 10);
  stamp += static_cast<char>('0' + ms % 10);
  return stamp;
}

}  // namespace pixreel
