#include "app/cli/rate_smoother.h"

#include <algorithm>

namespace pixreel {

namespace {

// Samples closer than this to the one before are merged into it: a fast
// body reports every few KiB, and the window needs only a few points.
constexpr double kSampleSpacing = 0.1;
constexpr double kShortestSpan = 0.5;

}  // namespace

void TRateSmoother::Add(double Seconds, int64_t Total) {
  if (!samples_.empty()) {
    Seconds = std::max(Seconds, samples_.back().Seconds);
    if (Total < samples_.back().Total) samples_.clear();
  }
  if (samples_.size() >= 2 && Seconds - samples_[samples_.size() - 2].Seconds < kSampleSpacing)
    samples_.back() = {Seconds, Total};
  else
    samples_.push_back({Seconds, Total});
  // One sample at or before the window's start stays, so the window is
  // measured from a point the count really had.
  while (samples_.size() >= 2 && samples_[1].Seconds <= Seconds - window_) samples_.pop_front();
}

std::optional<double> TRateSmoother::PerSecond(double Now) const {
  if (samples_.empty()) return std::nullopt;
  const double start = std::max(samples_.front().Seconds, Now - window_);
  const double span = Now - start;
  if (span < kShortestSpan) return std::nullopt;
  // The total at the window's start, read off the line between the samples
  // around it; past the newest sample nothing more came.
  double base = static_cast<double>(samples_.back().Total);
  for (size_t i = 0; i + 1 < samples_.size(); ++i) {
    const TSample& a = samples_[i];
    const TSample& b = samples_[i + 1];
    if (b.Seconds < start) continue;
    const double share = b.Seconds > a.Seconds ? (start - a.Seconds) / (b.Seconds - a.Seconds) : 0.0;
    base = static_cast<double>(a.Total) + share * static_cast<double>(b.Total - a.Total);
    break;
  }
  return (static_cast<double>(samples_.back().Total) - base) / span;
}

}  // namespace pixreel
