#pragma once
#include <cstdint>
#include <vector>

#include "app/run/output/part_record.h"

namespace pixreel {

// One range of a body fetched in parts (--split): the bytes Start to End,
// both included, of which the first Held (from Start on) are in the file.
// A plain value, so that a record of a download can keep a plan and a
// later run go on from it.
struct TRangeProgress {
  int64_t Start = 0;
  int64_t End = 0;
  int64_t Held = 0;

  int64_t Length() const { return End - Start + 1; }
  // The next byte the range asks for.
  int64_t Next() const { return Start + Held; }
  bool Whole() const { return Held >= Length(); }
  bool operator==(const TRangeProgress&) const = default;
};

// The ranges of one body, in order, each beginning where the one before
// ends.
using TRangePlan = std::vector<TRangeProgress>;

// A body of Length bytes is worth Split ranges of at least MinSize each:
// Split is more than one and Length at least twice MinSize.
bool WorthSplitting(int64_t Length, int32_t Split, int64_t MinSize);

// The ranges of a body of Length bytes: as many as Split allows while each
// holds at least MinSize (one when the body is not worth splitting), of
// sizes that differ by one byte at most, the first ones the larger; none
// held yet.
TRangePlan PlanRanges(int64_t Length, int32_t Split, int64_t MinSize);

// The bytes the plan's ranges hold.
int64_t HeldBytes(const TRangePlan& Plan);

// The plan covers bytes 0 to Length - 1 without a gap or an overlap, each
// range inside the body and holding no more than its length: a plan a
// record gave may be trusted.
bool PlanFits(const TRangePlan& Plan, int64_t Length);

// The plan as a part's record keeps it (-C -): each range as the span of
// its bytes, and the bytes held as spans, joined where they meet.
std::vector<TPartRecord::TSpan> RangeSpans(const TRangePlan& Plan);
std::vector<TPartRecord::TSpan> HeldSpans(const TRangePlan& Plan);
// And back, from a record's Ranges and Held for a body of Length bytes:
// empty when the plan does not fit (PlanFits) or a span held is not the
// start of the ranges it covers.
TRangePlan PlanOfRecord(const std::vector<TPartRecord::TSpan>& Ranges,
                        const std::vector<TPartRecord::TSpan>& Held, int64_t Length);

}  // namespace pixreel
