#include <gtest/gtest.h>

#include "engine/http/header_values.h"

namespace pixreel {
namespace {

// One rule for the exchange that decodes and the run that names the damage.
TEST(HeaderValues, ChunkedIsTheCodingInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"chunked", true}, {"Chunked", true},   {"CHUNKED", true},   {" chunked ", true},
      {"", false},       {"identity", false}, {"chunkedx", false}, {"chunk", false},
  };
  for (const auto& [value, chunked] : cases) EXPECT_EQ(IsChunked(value), chunked) << "'" << value << "'";
}

TEST(HeaderValues, RetryAfterIsSecondsOrADate) {
  const std::time_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(RetryAfterSeconds("120", now), 120.0);
  EXPECT_EQ(RetryAfterSeconds(" 0 ", now), 0.0);
  EXPECT_EQ(RetryAfterSeconds("Sun, 06 Nov 1994 08:51:37 GMT", now), 120.0);
  EXPECT_EQ(RetryAfterSeconds("Sunday, 06-Nov-94 08:50:37 GMT", now), 60.0);
  EXPECT_EQ(RetryAfterSeconds("Sun Nov  6 08:49:47 1994", now), 10.0);
  EXPECT_EQ(RetryAfterSeconds("Sun, 06 Nov 1994 08:00:00 GMT", now), 0.0);  // past
  EXPECT_FALSE(RetryAfterSeconds("-5", now));
  EXPECT_FALSE(RetryAfterSeconds("soon", now));
  EXPECT_FALSE(RetryAfterSeconds("", now));
  // A date is the whole value: nothing may follow it, after a NUL neither.
  for (std::string_view date :
       {"Sun, 06 Nov 1994 08:51:37 GMT", "Sunday, 06-Nov-94 08:50:37 GMT", "Sun Nov  6 08:49:47 1994"}) {
    EXPECT_FALSE(RetryAfterSeconds(std::string(date) + "x", now)) << date;
    EXPECT_FALSE(RetryAfterSeconds(std::string(date) + std::string(1, '\0') + "x", now)) << date;
  }
}

}  // namespace
}  // namespace pixreel
