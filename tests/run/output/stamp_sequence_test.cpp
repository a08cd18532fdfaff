#include "app/run/output/stamp_sequence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pixreel {
namespace {

TEST(StampSequence, StampAfterCarriesThroughTheCalendar) {
  struct Case {
    const char* stamp;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"20260101000000475", "20260101000000476"}, {"20260101000000999", "20260101000001000"},
      {"20260101000059999", "20260101000100000"}, {"20260101235959999", "20260102000000000"},
      {"20260228235959999", "20260301000000000"}, {"20280228235959999", "20280229000000000"},
      {"20261231235959999", "20270101000000000"}, {"2026010100000047", std::nullopt},
      {"2026010100000047x", std::nullopt},        {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StampAfter(c.stamp), c.after) << c.stamp;
}

// Stamps taken from a clock that stands still or goes back come out one
// millisecond apart, in the order taken; one past the last is taken as it is.
TEST(StampSequence, EachStampIsPastTheLastOneTaken) {
  TStampSequence stamps;
  EXPECT_EQ(stamps.Next(), std::nullopt);
  std::vector<std::string> taken;
  for (const char* now : {"20260101000000999", "20260101000000999", "20260101000000500", "20260101000002000"})
    taken.emplace_back(stamps.Take(now));
  EXPECT_EQ(taken, (std::vector<std::string>{"20260101000000999", "20260101000001000", "20260101000001001",
                                             "20260101000002000"}));
  EXPECT_EQ(stamps.Next(), "20260101000002001");
  EXPECT_EQ(stamps.Take("20260101000002001"), "20260101000002002");
  // A stamp of another form (a test's clock) is given as it is.
  EXPECT_EQ(stamps.Take("s1"), "s1");
  EXPECT_EQ(stamps.Take("s1"), "s1");
}

}  // namespace
}  // namespace pixreel
