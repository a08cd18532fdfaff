#pragma once
#include <chrono>
#include <ctime>
#include <string>

#include "engine/http/rate_limit.h"

namespace pixreel {

// The time a run reads and waits by, given to TBatchRun when it is made.
// The real clock (TRealRunClock) waits out every wait; a test's may stand
// in for some, so that a run sees them pass at once and the waits it asked
// for are known exactly. Called on the run's thread, but for RateClock's
// members, which the workers call.
class IRunClock {
 public:
  virtual ~IRunClock() = default;

  // A URL has planned to wait Seconds before another try (--retry,
  // --per-host auto, a short body fetched again). True: the clock stood in
  // for the wait, the seconds count as passed and the URL may go at once;
  // false: the run waits them out.
  virtual bool PassRetryWait(double Seconds) = 0;
  // --wait: the pacing clock, in seconds from an origin of its own.
  virtual double PaceNow() = 0;
  // --wait: a try of Host must wait Seconds for its host's turn. True: the
  // clock stood in for the wait and PaceNow has moved on by them; false:
  // the run waits them out.
  virtual bool PassPaceWait(const std::string& Host, double Seconds) = 0;
  // --limit-rate: what the run's limit reads and waits by.
  virtual TRateClock RateClock() = 0;
  // {stamp}: the local time, as TimeStamp() gives it.
  virtual std::string Stamp() = 0;
};

// The clock of a real run: the steady clock, real waits, the local time.
class TRealRunClock final : public IRunClock {
 public:
  bool PassRetryWait(double) override { return false; }
  double PaceNow() override;
  bool PassPaceWait(const std::string&, double) override { return false; }
  TRateClock RateClock() override { return {}; }
  std::string Stamp() override;

 private:
  // The stamp's part down to the second, made once a second: a URL reads
  // the stamp twice (its name checked, then taken), and the local time is
  // the costly part of it.
  std::time_t stamp_second_ = -1;
  std::string stamp_prefix_;
};

}  // namespace pixreel
