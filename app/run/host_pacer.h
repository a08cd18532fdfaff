#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "app/run/run_clock.h"

namespace pixreel {

// --wait and --random-wait: the gap between two requests to one host. Each
// request that starts books its host's next turn a gap later on the run's
// pacing clock; a try may go once its host's turn has come, or at once when
// the clock stands in for the wait. Hosts are paced apart from each other.
class THostPacer {
 public:
  explicit THostPacer(IRunClock& Clock) : clock_(Clock) {}

  // A run begins: no host has a turn booked. Wait is the gap in seconds (0:
  // no pacing); with Random each gap is drawn from 0.5 to 1.5 times it.
  void Reset(double Wait, bool Random);
  // A try of Host may go now: its turn has come, or the clock stood in for
  // the rest of the wait.
  bool Due(const std::string& Host);
  // A request to Host starts: its next one waits a gap from now.
  void Started(const std::string& Host);
  // The seconds until the soonest turn still to come; nullopt: none is.
  std::optional<double> NextTurnIn() const;

 private:
  IRunClock& clock_;
  double wait_ = 0;
  bool random_ = false;
  std::mt19937 draw_;
  // When each host's next request may start, on the pacing clock.
  std::map<std::string, double> due_;
};

}  // namespace pixreel
