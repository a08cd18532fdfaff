#pragma once
#include <cstdint>
#include <vector>

#include "app/run/output/run_summary.h"

namespace pixreel::test {

// The URLs numbered from 1 in order, with these outcomes.
inline TRunSummary Tally(const std::vector<TUrlOutcome>& outcomes, bool stopped = false) {
  TRunSummary s;
  int64_t n = 0;
  for (TUrlOutcome o : outcomes) s.Add(++n, o);
  s.Stopped = stopped;
  return s;
}

// The same, and the series ended after `misses` misses (--until-missing).
inline TRunSummary Ended(TRunSummary s, int64_t misses) {
  s.EndMisses = misses;
  return s;
}

}  // namespace pixreel::test
