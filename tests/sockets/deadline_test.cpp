#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "sockets/deadline.h"

namespace pixreel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using TClock = TDeadline::TClock;

// Readings of a deadline at a fixed point, taken at a time before or after
// it: the caller's time-out is shortened and rounded up (Cut), what is left
// rounded down (Within).
TEST(Deadline, ReadingsAtEachDistance) {
  struct Case {
    const char* name;
    microseconds left;  // from the reading to the point
    int32_t timeout;    // the caller's, for Cut
    int32_t cut;
    int32_t within;
  };
  const Case cases[] = {
      {"far: the caller's time-out stands", microseconds(10'000'000), 1500, 1500, 10000},
      {"near: cut to what is left, rounded up", microseconds(700'400), 1500, 701, 700},
      {"a whole ms left", microseconds(1000), 1500, 2, 1},
      {"for ever becomes what is left", microseconds(700'400), -1, 701, 700},
      {"zero stays zero", microseconds(700'400), 0, 0, 700},
      {"less than a ms left", microseconds(400), 1500, 0, 0},
      {"exactly reached", microseconds(0), -1, 0, 0},
      {"passed", microseconds(-5'000), 1500, 0, 0},
      {"beyond a poll(2) time-out", microseconds(int64_t{INT32_MAX} * 2000), -1, INT32_MAX, INT32_MAX},
  };
  const TClock::time_point now{};
  for (const auto& c : cases) {
    const TDeadline at(now + c.left);
    EXPECT_TRUE(at.Set()) << c.name;
    EXPECT_EQ(at.Cut(c.timeout, now), c.cut) << c.name;
    EXPECT_EQ(at.Within(now), c.within) << c.name;
  }
}

TEST(Deadline, NoneBoundsNothing) {
  const TClock::time_point now{};
  const TDeadline none;
  EXPECT_FALSE(none.Set());
  for (int32_t timeout : {-1, 0, 25, INT32_MAX}) EXPECT_EQ(none.Cut(timeout, now), timeout) << timeout;
  EXPECT_EQ(none.Within(now), -1);
  EXPECT_EQ(none.MsLeft(now), INT64_MAX);
  EXPECT_FALSE(TDeadline::After(-1, now).Set());
}

TEST(Deadline, AfterCountsFromNow) {
  const TClock::time_point now{};
  const TDeadline at = TDeadline::After(250, now);
  ASSERT_TRUE(at.Set());
  EXPECT_EQ(at.MsLeft(now), 250);
  EXPECT_EQ(at.MsLeft(now + milliseconds(300)), -50);
  EXPECT_EQ(TDeadline::After(0, now).Within(now), 0);
}

}  // namespace
}  // namespace pixreel
