#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/run/series/url_glob.h"

namespace pixreel {

// How the run expands each pattern, the same for every series of a batch.
struct TSeriesRules {
  int32_t Count = 0;       // the count box: the last number of a "(*)" series
  bool Padding = false;    // zero-pad the numbers
  int32_t Width = 0;       // pad to this many digits; 0: the width of the last number
  int32_t From = 1;        // the first number of a "(*)" series
  bool Unbounded = false;  // --until-missing with a count of 0: no last number
  bool Glob = false;       // --glob: curl's globs make the URLs
  // A pattern without "(*)" (nor a glob under --glob) makes one URL, its
  // number the first, not the count's.
  bool PlainOnce = false;
};

// One series of a batch: a pattern and the URL of each of its own numbers.
// A "(*)" pattern runs from the first number to the count; with --glob, a
// pattern that holds a glob runs from 1 to the size of its product, "(*)"
// (and {n} of a name) standing for that running number. With PlainOnce a
// pattern with neither is the one URL it names.
class TPatternSeries {
 public:
  // The series, or nullopt with the user's message in Error: a bad glob, or
  // one that makes more URLs than kMaxGlobUrls and the count.
  [[nodiscard]] static std::optional<TPatternSeries> Make(const std::string& Pattern,
                                                          const TSeriesRules& Rules, std::string& Error);

  int64_t First() const { return first_; }
  // The last number; INT32_MAX when the series has no bound of its own.
  int64_t Last() const { return last_; }
  bool Bounded() const { return bounded_; }
  // The glob's values a name may draw on ({1}, {2} ...): 0 without --glob.
  size_t Globs() const { return glob_ ? glob_->Globs() : 0; }
  // The URL of number Own, the number as put into it and the globs' values.
  std::string UrlAt(int64_t Own, std::vector<std::string>* Values = nullptr) const;
  std::string NumberAt(int64_t Own) const;

 private:
  std::string pattern_;
  std::optional<TUrlGlob> glob_;  // set: the glob makes the URLs
  int32_t n_ = 0;                 // what the numbers' padding measures
  bool padding_ = false;
  int32_t width_ = 0;
  int64_t first_ = 1;
  int64_t last_ = 0;
  bool bounded_ = true;
};

// The one warning a pattern earns, or "": one with curl's brackets needs
// --glob to have them expanded, and one that holds neither "(*)" nor a glob
// fetches the same URL every time, which only matters when Series makes
// more than one.
std::string PatternWarning(const std::string& Pattern, bool Glob, const TPatternSeries& Series);

}  // namespace pixreel
