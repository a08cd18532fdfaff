#pragma once
// The clock of a test's run: each of its parts stands in for the run's
// waits once the test sets it, and is the real clock until then.

#include <functional>
#include <string>

#include "app/run/run_clock.h"

namespace pixreel::test {

class TestClock : public IRunClock {
 public:
  // Set: a wait before another try (--retry, --per-host auto, a short body
  // fetched again) calls it with the seconds planned instead of waiting,
  // and they count as passed.
  std::function<void(double Seconds)> retry_wait;
  // Set: the pacing of --wait reads a clock that stands still but for the
  // waits this stands in for: a try that must wait for its host's turn
  // calls it with the host and the seconds instead of waiting, and the
  // clock moves on by them.
  std::function<void(const std::string& Host, double Seconds)> pace_wait;
  // What --limit-rate's limit reads and waits by; empty: the steady clock.
  TRateClock rate;
  // {stamp}, so that a test can name many files within one millisecond.
  std::function<std::string()> stamp;

  bool PassRetryWait(double Seconds) override {
    if (!retry_wait) return false;
    retry_wait(Seconds);
    return true;
  }
  double PaceNow() override { return pace_wait ? pace_passed_ : real_.PaceNow(); }
  bool PassPaceWait(const std::string& Host, double Seconds) override {
    if (!pace_wait) return false;
    pace_wait(Host, Seconds);
    pace_passed_ += Seconds;
    return true;
  }
  TRateClock RateClock() override { return rate; }
  std::string Stamp() override { return stamp ? stamp() : real_.Stamp(); }

 private:
  TRealRunClock real_;
  double pace_passed_ = 0;
};

}  // namespace pixreel::test
