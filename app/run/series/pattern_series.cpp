// The series of one pattern: its numbers and the URL each one makes.
#include "app/run/series/pattern_series.h"

#include <algorithm>

#include "app/run/series/series.h"

namespace pixreel {

std::optional<TPatternSeries> TPatternSeries::Make(const std::string& Pattern, const TSeriesRules& Rules,
                                                   std::string& Error) {
  TPatternSeries series;
  series.pattern_ = Pattern;
  series.padding_ = Rules.Padding;
  series.width_ = Rules.Width;
  if (Rules.Glob) {
    std::optional<TUrlGlob> glob = TUrlGlob::Parse(Pattern, Error);
    if (!glob) {
      Error = "--glob: " + Error + " of " + Pattern;
      return std::nullopt;
    }
    if (glob->Globs() > 0) {
      const int64_t bound = std::max<int64_t>(kMaxGlobUrls, Rules.Count);
      if (glob->Size() > bound) {
        Error = "--glob: " + Pattern + " makes more than " + std::to_string(bound) +
                " URLs (a larger --count allows more)";
        return std::nullopt;
      }
      series.n_ = static_cast<int32_t>(glob->Size());
      series.first_ = 1;
      series.last_ = glob->Size();
      series.glob_ = std::move(glob);
      return series;
    }
    // No glob remains, but "\[" is still "[" under --glob.
    series.pattern_ = glob->Text();
  }
  series.n_ = Rules.Count;
  series.first_ = Rules.From;
  if (Rules.PlainOnce && series.pattern_.find("(*)") == std::string::npos) {
    series.last_ = Rules.From;
    return series;
  }
  // 64 bits: the count may be 2^31-1.
  series.bounded_ = !Rules.Unbounded;
  series.last_ = Rules.Unbounded ? int64_t{0x7FFFFFFF} : Rules.Count;
  return series;
}

std::string TPatternSeries::NumberAt(int64_t Own) const {
  return NumberText(n_, padding_, static_cast<int32_t>(Own), width_);
}

std::string TPatternSeries::UrlAt(int64_t Own, std::vector<std::string>* Values) const {
  // Numbers start at 1 here but the glob's index at 0, so Own = 1 asks for index 0.
  if (glob_) return glob_->UrlAt(Own - 1, NumberAt(Own), Values);
  // Emptied so that no values of an earlier URL remain.
  if (Values) Values->clear();
  return pixreel::UrlAt(pattern_, n_, padding_, static_cast<int32_t>(Own), width_);
}

std::string PatternWarning(const std::string& Pattern, bool Glob, const TPatternSeries& Series) {
  const bool globs = HoldsGlob(Pattern);
  if (globs && !Glob) return "the pattern " + Pattern + " holds curl's brackets: give --glob to expand them";
  // A series from 5 to 5 makes one URL, so it needs no (*).
  const bool several = !Series.Bounded() || Series.Last() > Series.First();
  if (!globs && several && Pattern.find("(*)") == std::string::npos)
    return "no (*) in the pattern: every URL is the same (" + Pattern + ")";
  return {};
}

}  // namespace pixreel
