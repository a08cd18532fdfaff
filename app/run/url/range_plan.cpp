#include "app/run/url/range_plan.h"

#include <algorithm>

namespace pixreel {

bool WorthSplitting(int64_t Length, int32_t Split, int64_t MinSize) {
  return Split > 1 && MinSize > 0 && Length / 2 >= MinSize;
}

TRangePlan PlanRanges(int64_t Length, int32_t Split, int64_t MinSize) {
  if (Length <= 0) return {};
  const int64_t count =
      WorthSplitting(Length, Split, MinSize) ? std::min<int64_t>(Split, Length / MinSize) : int64_t{1};
  const int64_t size = Length / count;
  const int64_t larger = Length % count;  // ranges one byte longer than size
  TRangePlan plan;
  plan.reserve(static_cast<size_t>(count));
  int64_t start = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t length = size + (i < larger ? 1 : 0);
    plan.push_back({.Start = start, .End = start + length - 1, .Held = 0});
    start += length;
  }
  return plan;
}

int64_t HeldBytes(const TRangePlan& Plan) {
  int64_t held = 0;
  for (const TRangeProgress& range : Plan) held += range.Held;
  return held;
}

bool PlanFits(const TRangePlan& Plan, int64_t Length) {
  int64_t next = 0;
  for (const TRangeProgress& range : Plan) {
    if (range.Start != next || range.End < range.Start || range.End >= Length || range.Held < 0 ||
        range.Held > range.Length())
      return false;
    next = range.End + 1;
  }
  return Length > 0 && next == Length;
}

}  // namespace pixreel
