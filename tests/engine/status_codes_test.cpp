#include <gtest/gtest.h>

#include "engine/http/status_codes.h"
#include "engine/http/visitor.h"

namespace pixreel {
namespace {

TEST(StatusCodes, StatusLinesAndRedirects) {
  const std::pair<const char*, int32_t> lines[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/1.1 301", 301},
      {"HTTP/1.1 2000 OK", -1},
      {"HTTP/1.1 20x OK", -1},
      {"ICY 200 OK", -1},
      {"", -1},
      {"HTTP/1.1 099 Low", -1},
      {"HTTP/1.1  200 OK", -1},
  };
  for (auto [line, code] : lines) EXPECT_EQ(ParseStatusCode(line), code) << line;
  // A proxy's answer to CONNECT needs only the three digits.
  const std::pair<const char*, int32_t> loose[] = {
      {"HTTP/1.1 200 Connection established", 200},
      {"HTTP/1.1 2000 OK", 200},
      {"HTTP/1.1 200x", 200},
      {"HTTP/1.0 099 Low", 99},
      {"HTTP/1.1 20x OK", -1},
      {"HTTP/1.1 20", -1},
      {"HTTP/1.1  200 OK", -1},
      {"ICY 200 OK", -1},
      {"", -1},
  };
  for (auto [line, code] : loose) EXPECT_EQ(ParseStatusCode(line, TStatusReading::DigitsOnly), code) << line;

  for (int32_t code : {301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectStatus(code)) << code;
  for (int32_t code : {300, 304, 305, 306, 200}) EXPECT_FALSE(IsRedirectStatus(code)) << code;
}

// 1xx, 204 and 304 end at their head, whatever the method; every answer to
// HEAD does.
TEST(StatusCodes, StatusesWithoutABody) {
  for (int32_t code : {100, 101, 103, 199, 204, 304}) {
    EXPECT_TRUE(StatusHasNoBody(code)) << code;
    EXPECT_TRUE(HasNoBody(rmGet, code)) << code;
  }
  for (int32_t code : {-1, 99, 200, 205, 206, 301, 404, 503}) {
    EXPECT_FALSE(StatusHasNoBody(code)) << code;
    EXPECT_FALSE(HasNoBody(rmGet, code)) << code;
    EXPECT_FALSE(HasNoBody(rmPost, code)) << code;
    EXPECT_TRUE(HasNoBody(rmHead, code)) << code;
  }
}

}  // namespace
}  // namespace pixreel
