#include "app/cli/rate_smoother.h"

#include <gtest/gtest.h>

#include <optional>

namespace pixreel {
namespace {

// A steady 1000 a second, sampled every 10 ms for 5 s.
TRateSmoother Steady(double Window) {
  TRateSmoother rate(Window);
  for (int i = 0; i <= 500; ++i) rate.Add(i * 0.01, int64_t{10} * i);
  return rate;
}

TEST(RateSmoother, RateOverTheLastWindow) {
  EXPECT_NEAR(*Steady(3).PerSecond(5.0), 1000.0, 1e-6);
  // A burst at first is out of the window once it has passed.
  TRateSmoother burst(3);
  burst.Add(0, 0);
  burst.Add(1, 100000);
  for (int i = 2; i <= 10; ++i) burst.Add(i, 100000 + (i - 1) * 1000);
  EXPECT_NEAR(*burst.PerSecond(10), 1000.0, 1e-6);
}

// Nothing coming: the rate falls as time goes on, to nothing once the
// window holds no growth.
TEST(RateSmoother, RateFallsWhileNothingComes) {
  const TRateSmoother rate = Steady(3);
  EXPECT_NEAR(*rate.PerSecond(6.5), 1000.0 * 1.5 / 3, 1e-6);
  EXPECT_EQ(*rate.PerSecond(9.0), 0.0);
}

TEST(RateSmoother, NoRateUntilHalfASecondAndAfterAFreshStart) {
  TRateSmoother rate(3);
  EXPECT_FALSE(rate.PerSecond(1));
  rate.Add(0, 0);
  rate.Add(0.3, 300);
  EXPECT_FALSE(rate.PerSecond(0.3));
  EXPECT_NEAR(*rate.PerSecond(0.6), 500.0, 1e-6);
  // A smaller total: a new try of the body, counted from its own start.
  rate.Add(1.0, 10);
  EXPECT_FALSE(rate.PerSecond(1.0));
  rate.Add(2.0, 1010);
  EXPECT_NEAR(*rate.PerSecond(2.0), 1000.0, 1e-6);
  rate.Reset();
  EXPECT_FALSE(rate.PerSecond(2.0));
  // A time before the newest counts as the newest.
  rate.Add(3.0, 0);
  rate.Add(2.0, 500);
  EXPECT_FALSE(rate.PerSecond(3.0));
  EXPECT_NEAR(*rate.PerSecond(4.0), 500.0, 1e-6);
}

}  // namespace
}  // namespace pixreel
