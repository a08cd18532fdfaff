/*
 * Checks the formatting of times and the delivery of log lines to a subscriber.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "base/root.h"

namespace pixreel {
namespace {

TEST(Root, FormatsTimeTokensZeroPadded) {
  std::tm tm{};
  // The year counts from 1900 and the month from 0, so these fields mean January 2026.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  // A negative value lets mktime find out whether daylight saving applies; the hour given stays
  // the local hour expected below.
  tm.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(7);
  EXPECT_EQ(FormatDateTime("yyyy-MM-dd HH:nn:ss", when), "2026-01-02 03:04:05");
  EXPECT_EQ(FormatDateTime("yyyyMMddHHnnsszzz", when), "20260102030405007");
  EXPECT_EQ(FormatDateTime("[y] zz", when), "[y] zz");
  // Seventeen digits are 4 for the year, 2 each for month, day, hour, minute and second, and 3 for
  // milliseconds.
  EXPECT_TRUE(std::regex_match(TimeStamp(), std::regex("[0-9]{17}")));
}

TEST(Root, LogGoesToTheSubscriberOnlyWhenEnabled) {
  TRoot root;
  std::vector<std::u16string> seen;
  root.Log(std::string("nobody listens"));
  root.OnLog = [&](TRoot* sender, const std::u16string& text) {
    EXPECT_EQ(sender, &root);
    seen.push_back(text);
  };
  // Nothing has set FLogEnabled yet, so this line arriving shows that logging starts enabled.
  root.Log(std::string("one"));
  root.FLogEnabled = false;
  root.Log(std::string("two"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], u"one");
}

}  // namespace
}  // namespace pixreel
