#include <gtest/gtest.h>

#include "engine/http/content_range.h"

namespace pixreel {
namespace {

TEST(ContentRange, StartAndLength) {
  EXPECT_EQ(ContentRangeStart("bytes 100-199/200"), 100);
  EXPECT_EQ(ContentRangeStart("Bytes 0-0/*"), 0);
  EXPECT_EQ(ContentRangeStart("bytes */200"), -1);
  EXPECT_EQ(ContentRangeEnd("bytes 100-199/200"), 199);
  EXPECT_EQ(ContentRangeEnd("bytes 7-7/*"), 7);
  EXPECT_EQ(ContentRangeEnd("bytes */200"), -1);
  EXPECT_EQ(ContentRangeStart("items 1-2/3"), -1);
  EXPECT_EQ(ContentRangeLength("bytes */200"), 200);
  EXPECT_EQ(ContentRangeLength("bytes 0-9/*"), -1);
  EXPECT_EQ(ContentRangeLength(""), -1);
}

// An invalid Content-Range names neither a start nor a length, so that a
// 206 carrying one is never joined to the bytes held.
TEST(ContentRange, InvalidContentRangesNameNothing) {
  const char* const invalid[] = {
      // The order of the numbers.
      "bytes 500-400/1000",
      "bytes 500-1000/1000",
      // A part left out.
      "bytes 500-/1000",
      "bytes -499/1000",
      "bytes 500-999",
      "bytes 1-2/",
      "bytes */*",
      // Numbers that are not digits alone, blanks inside, other shapes.
      "bytes -0-5/10",
      "bytes +5-9/10",
      "bytes 0x10-20/30",
      "bytes 5 - 9/10",
      "bytes 5-9/10/20",
      "bytes 5-9/x10",
      "bytes=5-9/10",
  };
  for (const char* value : invalid) {
    EXPECT_EQ(ContentRangeStart(value), -1) << value;
    EXPECT_EQ(ContentRangeEnd(value), -1) << value;
    EXPECT_EQ(ContentRangeLength(value), -1) << value;
  }
  EXPECT_EQ(ContentRangeStart(" bytes 999-999/1000 "), 999);
  EXPECT_EQ(ContentRangeLength("bytes 999-999/1000"), 1000);
}

}  // namespace
}  // namespace pixreel
