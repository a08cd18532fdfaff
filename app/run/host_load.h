#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/run/url/url_job.h"

namespace pixreel {

// --per-host auto: the connections each host may have, learnt from its
// answers. A host starts at the run's workers; an overloaded answer halves
// its cap (at least 1), kCleanAnswersToGrow clean answers in a row grow it
// by one, up to the workers again. Each change moves the host's era on: an
// overloaded answer to a try of an earlier era was on its way before the
// change, and changes nothing.
class THostLoad {
 public:
  static constexpr int32_t kCleanAnswersToGrow = 8;

  // A run of Workers begins: no host has been heard from.
  void Reset(int32_t Workers);
  // The connections Host may have now.
  int32_t Cap(const std::string& Host) const;
  // The era of Host's cap, which a try records as it starts.
  uint32_t Era(const std::string& Host) const;
  // What the answer to a try of era TryEra told of Host's load: the new
  // cap when it changed.
  std::optional<int32_t> Note(const std::string& Host, TUrlJob::TLoad Load, uint32_t TryEra);

 private:
  struct THost {
    int32_t Cap = 0;
    int32_t Clean = 0;  // clean answers in a row since the cap last changed
    uint32_t Era = 0;
  };
  int32_t workers_ = 1;
  std::map<std::string, THost> hosts_;
};

}  // namespace pixreel
