#include "app/run/host_pacer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pixreel {
namespace {

// A pacing clock set by the test; it stands in for waits when asked to.
class SetClock : public IRunClock {
 public:
  double now = 0;
  bool stands_in = false;
  std::vector<std::pair<std::string, double>> waits;  // those stood in for

  bool PassRetryWait(double) override { return false; }
  double PaceNow() override { return now; }
  bool PassPaceWait(const std::string& Host, double Seconds) override {
    if (!stands_in) return false;
    waits.emplace_back(Host, Seconds);
    now += Seconds;
    return true;
  }
  TRateClock RateClock() override { return {}; }
  std::string Stamp() override { return ""; }
};

// Each host's turn comes a gap after its last request started; hosts are
// paced apart.
TEST(HostPacer, EachHostWaitsItsGapAfterItsLastRequest) {
  enum Op { Start, Due, NotDue };
  struct Step {
    Op op;
    const char* host;
    double at;
  };
  struct Case {
    const char* what;
    double wait;
    std::vector<Step> steps;
    std::optional<double> next_turn_in;  // after the steps
  };
  const Case cases[] = {
      {"no pacing", 0, {{Start, "a", 0}, {Due, "a", 0}}, std::nullopt},
      {"a host waits its gap",
       2,
       {{Due, "a", 0}, {Start, "a", 0}, {NotDue, "a", 1.5}, {Due, "b", 1.5}, {Due, "a", 2}},
       std::nullopt},
      {"the gap runs from the last start",
       2,
       {{Start, "a", 0}, {Due, "a", 2}, {Start, "a", 2.5}, {NotDue, "a", 4}},
       0.5},
      {"the soonest turn of several", 3, {{Start, "a", 0}, {Start, "b", 2}}, 1},
  };
  for (const Case& c : cases) {
    SetClock clock;
    THostPacer pacer(clock);
    pacer.Reset(c.wait, false);
    for (const Step& s : c.steps) {
      clock.now = s.at;
      if (s.op == Start)
        pacer.Started(s.host);
      else
        EXPECT_EQ(pacer.Due(s.host), s.op == Due) << c.what << ": " << s.host << " at " << s.at;
    }
    EXPECT_EQ(pacer.NextTurnIn(), c.next_turn_in) << c.what;
  }
}

// A clock that stands in for waits is asked for the rest of the gap; a
// new run forgets every turn; --random-wait draws each gap from half to
// one and a half times the wait.
TEST(HostPacer, StandInResetAndRandomGaps) {
  SetClock clock;
  clock.stands_in = true;
  THostPacer pacer(clock);
  pacer.Reset(2, false);
  pacer.Started("a");
  clock.now = 0.5;
  EXPECT_TRUE(pacer.Due("a"));
  EXPECT_EQ(clock.waits, (std::vector<std::pair<std::string, double>>{{"a", 1.5}}));
  pacer.Started("a");
  pacer.Reset(2, false);
  EXPECT_EQ(pacer.NextTurnIn(), std::nullopt);

  clock.stands_in = false;
  pacer.Reset(2, true);
  bool differ = false;
  std::optional<double> first;
  for (int i = 0; i < 20; ++i) {
    clock.now = 100.0 * i;
    pacer.Started("a");
    const std::optional<double> gap = pacer.NextTurnIn();
    ASSERT_TRUE(gap);
    EXPECT_GE(*gap, 1.0);
    EXPECT_LE(*gap, 3.0);
    if (first && *first != *gap) differ = true;
    if (!first) first = gap;
  }
  EXPECT_TRUE(differ);
}

}  // namespace
}  // namespace pixreel
