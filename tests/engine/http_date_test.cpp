#include <gtest/gtest.h>

#include "engine/http/header_values.h"
#include "engine/http/http_date.h"

namespace pixreel {
namespace {

TEST(HttpDate, TheDateAloneInEachForm) {
  const std::time_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // The date alone, as Last-Modified has it: the three forms, and no delay.
  EXPECT_EQ(HttpDate(" Sun, 06 Nov 1994 08:49:37 GMT ", now), now);
  EXPECT_EQ(HttpDate("Sunday, 06-Nov-94 08:49:37 GMT", now), now);
  EXPECT_EQ(HttpDate("Sun Nov  6 08:49:37 1994", now), now);
  EXPECT_FALSE(HttpDate("120", now));
  EXPECT_FALSE(HttpDate("", now));
  EXPECT_FALSE(HttpDate("Sun, 06 Nov 1994 08:49:37 GMT x", now));
}

// Dates against a pinned clock: a two-digit year is the one at most 50
// years ahead, else the most recent past one with those digits, and a day
// the month does not have is no date.
TEST(HttpDate, ReadsTwoDigitYearsAndDaysAsRfc9110Has) {
  const std::time_t in_2027 = 1798761600;  // Fri, 01 Jan 2027 00:00:00 GMT
  const std::time_t in_1994 = 784111777;   // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* value;
    std::time_t now;
    std::optional<std::time_t> date;
  };
  const Case cases[] = {
      {"Wednesday, 06-Nov-69 08:49:37 GMT", in_2027, 3150953377},  // 2069
      {"Saturday, 06-Nov-77 08:49:37 GMT", in_2027, 3403414177},   // 2077: 50 years ahead
      {"Monday, 06-Nov-78 08:49:37 GMT", in_2027, 279190177},      // 1978: 2078 is 51 ahead
      {"Friday, 06-Nov-26 08:49:37 GMT", in_2027, 1793954977},     // 2026, not 2126
      {"Friday, 01-Jan-27 00:00:00 GMT", in_2027, in_2027},
      {"Sunday, 06-Nov-94 08:49:37 GMT", in_1994, in_1994},
      {"Sunday, 06-Nov-44 08:49:37 GMT", in_1994, 2362034977},   // 2044
      {"Tuesday, 06-Nov-45 08:49:37 GMT", in_1994, -762189023},  // 1945
      // The days of each month, February's in leap years and others.
      {"Thu, 29 Feb 2024 08:49:37 GMT", in_2027, 1709196577},
      {"Tue, 29 Feb 2000 00:00:00 GMT", in_2027, 951782400},
      {"Wed, 01 Mar 2023 08:49:37 GMT", in_2027, 1677660577},
      {"Sat, 31 Dec 1994 08:49:37 GMT", in_1994, 788863777},
      {"Wed, 29 Feb 2023 08:49:37 GMT", in_2027, std::nullopt},
      {"Thu, 29 Feb 1900 08:49:37 GMT", in_2027, std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", in_1994, std::nullopt},
      {"Thu, 31 Apr 1994 08:49:37 GMT", in_1994, std::nullopt},
      {"Sunday, 31-Jun-94 08:49:37 GMT", in_1994, std::nullopt},
      {"Sun Sep 31 08:49:37 1994", in_1994, std::nullopt},
      {"Sun Nov 31 08:49:37 1994", in_1994, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(HttpDate(c.value, c.now), c.date);
    // Retry-After reads its dates the same way.
    const std::optional<double> delay = RetryAfterSeconds(c.value, c.now);
    EXPECT_EQ(delay.has_value(), c.date.has_value());
    if (c.date && delay) {
      EXPECT_EQ(*delay, *c.date > c.now ? static_cast<double>(*c.date - c.now) : 0.0);
    }
  }
}

}  // namespace
}  // namespace pixreel
