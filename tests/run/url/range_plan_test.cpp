#include "app/run/url/range_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pixreel {
namespace {

TEST(RangePlan, RangesCoverTheBodyInNearEqualParts) {
  struct Case {
    int64_t length;
    int32_t split;
    int64_t min_size;
    TRangePlan plan;
  };
  const Case cases[] = {
      // Four of the five asked for: each holds the smallest size or more.
      {100, 5, 25, {{0, 24, 0}, {25, 49, 0}, {50, 74, 0}, {75, 99, 0}}},
      // The first ones take the bytes that do not divide.
      {10, 3, 3, {{0, 3, 0}, {4, 6, 0}, {7, 9, 0}}},
      // Just twice the smallest size: two.
      {50, 8, 25, {{0, 24, 0}, {25, 49, 0}}},
      // Below it, or one range asked for: the body whole.
      {49, 8, 25, {{0, 48, 0}}},
      {1000, 1, 1, {{0, 999, 0}}},
      {0, 4, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " in " << c.split << " of " << c.min_size);
    const TRangePlan plan = PlanRanges(c.length, c.split, c.min_size);
    EXPECT_EQ(plan, c.plan);
    EXPECT_EQ(WorthSplitting(c.length, c.split, c.min_size), plan.size() > 1);
    if (c.length > 0) {
      EXPECT_TRUE(PlanFits(plan, c.length));
    }
  }
}

// A plan from a record is used only when it describes the body.
TEST(RangePlan, APlanThatDoesNotFitIsRefused) {
  const TRangePlan plans[] = {
      {{0, 49, 0}, {51, 99, 0}},   // a gap
      {{0, 50, 0}, {50, 99, 0}},   // an overlap
      {{0, 49, 51}, {50, 99, 0}},  // more held than the range
      {{0, 49, -1}, {50, 99, 0}},
      {{0, 49, 0}, {50, 100, 0}},  // past the body
      {{0, 49, 0}},                // short of it
      {},
  };
  for (const TRangePlan& plan : plans) EXPECT_FALSE(PlanFits(plan, 100));
  EXPECT_TRUE(PlanFits({{0, 49, 49}, {50, 99, 3}}, 100));
  EXPECT_EQ(HeldBytes({{0, 49, 49}, {50, 99, 3}}), 52);
}

// A plan goes into a part's record and comes back the same; a record
// whose bytes held are not the starts of its ranges gives none.
TEST(RangePlan, APlanComesBackFromItsRecord) {
  using TSpans = std::vector<TPartRecord::TSpan>;
  const TRangePlan plan{{0, 24, 25}, {25, 49, 5}, {50, 74, 0}, {75, 99, 10}};
  EXPECT_EQ(RangeSpans(plan), (TSpans{{0, 25}, {25, 50}, {50, 75}, {75, 100}}));
  // Joined where a range whole meets the next one's bytes.
  EXPECT_EQ(HeldSpans(plan), (TSpans{{0, 30}, {75, 85}}));
  EXPECT_EQ(PlanOfRecord(RangeSpans(plan), HeldSpans(plan), 100), plan);
  struct Case {
    const char* name;
    TSpans held;
  };
  const Case cases[] = {
      {"bytes inside a range, not at its start", {{0, 30}, {80, 85}}},
      {"spans out of order", {{75, 85}, {0, 30}}},
      {"the spans apart where they meet", {{0, 25}, {25, 30}, {75, 85}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(PlanOfRecord(RangeSpans(plan), c.held, 100).empty());
  }
  // A plan that does not fit the length is none either.
  EXPECT_TRUE(PlanOfRecord(RangeSpans(plan), HeldSpans(plan), 101).empty());
}

}  // namespace
}  // namespace pixreel
