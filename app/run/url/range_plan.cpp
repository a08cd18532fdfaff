/*
 * Divides a body's length into contiguous byte ranges and turns such a plan into the spans a
 * part's record keeps, and back. PlanOfRecord checks what it rebuilt with PlanFits, then by
 * running HeldSpans on it and comparing. Range ends are inclusive and span ends exclusive, so
 * conversions shift by one.
 */
#include "app/run/url/range_plan.h"

#include <algorithm>

namespace pixreel {

bool WorthSplitting(int64_t Length, int32_t Split, int64_t MinSize) {
  // Halving Length cannot overflow as doubling MinSize could; MinSize > 0 also guards the division
  // in PlanRanges.
  return Split > 1 && MinSize > 0 && Length / 2 >= MinSize;
}

TRangePlan PlanRanges(int64_t Length, int32_t Split, int64_t MinSize) {
  if (Length <= 0) return {};
  // Length 10, Split 4, MinSize 3 gives min(4, 3) = 3 ranges: 0-3, 4-6 and 7-9.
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
  // An empty plan leaves next at 0, so it fits no length.
  return Length > 0 && next == Length;
}

std::vector<TPartRecord::TSpan> RangeSpans(const TRangePlan& Plan) {
  std::vector<TPartRecord::TSpan> spans;
  spans.reserve(Plan.size());
  for (const TRangeProgress& range : Plan) spans.push_back({range.Start, range.End + 1});
  return spans;
}

std::vector<TPartRecord::TSpan> HeldSpans(const TRangePlan& Plan) {
  std::vector<TPartRecord::TSpan> spans;
  for (const TRangeProgress& range : Plan) {
    if (range.Held <= 0) continue;
    // Spans meet only when the range before is whole: 0-3 holding 4 and 4-6 holding 2 become one
    // span, 0 to 6.
    if (!spans.empty() && spans.back().To == range.Start)
      spans.back().To = range.Next();
    else
      spans.push_back({range.Start, range.Next()});
  }
  return spans;
}

TRangePlan PlanOfRecord(const std::vector<TPartRecord::TSpan>& Ranges,
                        const std::vector<TPartRecord::TSpan>& Held, int64_t Length) {
  TRangePlan plan;
  plan.reserve(Ranges.size());
  for (const TPartRecord::TSpan& span : Ranges) {
    // Each range takes its share of a span, clipped at its own end: 0 to 6 gives those two ranges
    // 4 and 2 again.
    TRangeProgress range{.Start = span.From, .End = span.To - 1, .Held = 0};
    // The span of held bytes the range starts in, if any.
    for (const TPartRecord::TSpan& held : Held)
      if (held.From <= range.Start && range.Start < held.To)
        range.Held = std::min(held.To, range.End + 1) - range.Start;
    plan.push_back(range);
  }
  // Held bytes anywhere but at the start of a range (or past the ranges
  // a span begins in) would not be what the record says.
  if (!PlanFits(plan, Length) || HeldSpans(plan) != Held) return {};
  return plan;
}

}  // namespace pixreel
