/*
 * Walks a table of series lists through the numbering and checks the batch numbers that come out.
 * Each case reads the totals before any step, then advances until nothing is left, ending one
 * series early where the case asks for it.
 */
#include "app/run/batch_numbering.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

namespace pixreel {
namespace {

// The batch numbers a batch gives, series after series, with the end of
// one series seen once a number of its own past After was to start.
TEST(BatchNumbering, NumbersEachSeriesOnFromTheOneBefore) {
  struct EndAt {
    size_t series;
    int64_t after;
  };
  struct Case {
    const char* what;
    std::vector<TSeriesBounds> series;
    bool until_missing;
    std::optional<EndAt> end;
    // count is the last batch number, not how many there are: 5 to 7 gives count 7 but urls 3.
    // With until_missing urls is 0, and with an unbounded series count is too.
    int64_t count, urls;
    std::vector<int64_t> numbers;
  };
  const TSeriesBounds unbounded{1, INT32_MAX, false};
  const Case cases[] = {
      {"one series", {{1, 3, true}}, false, {}, 3, 3, {1, 2, 3}},
      {"one series from 5: its last number", {{5, 7, true}}, false, {}, 7, 3, {5, 6, 7}},
      {"two series", {{1, 3, true}, {1, 2, true}}, false, {}, 5, 5, {1, 2, 3, 4, 5}},
      {"two series from later numbers", {{5, 7, true}, {2, 3, true}}, false, {}, 9, 5, {5, 6, 7, 8, 9}},
      {"an empty first series", {{1, 0, true}, {1, 2, true}}, false, {}, 2, 2, {1, 2}},
      {"misses may end any series", {{1, 3, true}, {1, 2, true}}, true, {}, 5, 0, {1, 2, 3, 4, 5}},
      {"an unbounded series goes on from its last started",
       {unbounded, {1, 2, true}},
       true,
       EndAt{0, 4},
       0,
       0,
       {1, 2, 3, 4, 5, 6}},
      {"a bounded series ended early keeps its numbers",
       {{1, 5, true}, {1, 2, true}},
       true,
       EndAt{0, 2},
       7,
       0,
       {1, 2, 6, 7}},
      {"one unbounded series", {unbounded}, true, EndAt{0, 3}, 0, 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    TBatchNumbering numbering(c.series, c.until_missing);
    EXPECT_EQ(numbering.Count(), c.count) << c.what;
    EXPECT_EQ(numbering.Urls(), c.urls) << c.what;
    std::vector<int64_t> numbers;
    // The bound stops a numbering that never runs out; the longest case takes seven steps.
    for (int step = 0; step < 100 && numbering.Left(); ++step) {
      // after is compared with the series' own number: for 1 to 5 ended after 2, own number 3
      // triggers the end and batch number 6 follows.
      if (c.end && numbering.Current() == c.end->series && numbering.Next() > c.end->after) {
        numbering.EndSeries(numbering.Current());
        continue;
      }
      numbers.push_back(numbering.NextInBatch());
      numbering.Advance();
    }
    EXPECT_EQ(numbers, c.numbers) << c.what;
    // Running out of numbers does not count as ended; only EndSeries on the last series does.
    EXPECT_EQ(numbering.LastEnded(), c.end && c.end->series == c.series.size() - 1) << c.what;
  }
}

}  // namespace
}  // namespace pixreel
