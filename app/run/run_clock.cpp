#include "app/run/run_clock.h"

#include "base/root.h"

namespace pixreel {

double TRealRunClock::PaceNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string TRealRunClock::Stamp() { return TimeStamp(); }

}  // namespace pixreel
