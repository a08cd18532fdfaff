#include "app/run/host_load.h"

#include <algorithm>

namespace pixreel {

void THostLoad::Reset(int32_t Workers) {
  workers_ = Workers;
  hosts_.clear();
}

int32_t THostLoad::Cap(const std::string& Host) const {
  const auto host = hosts_.find(Host);
  return host == hosts_.end() ? workers_ : host->second.Cap;
}

uint32_t THostLoad::Era(const std::string& Host) const {
  const auto host = hosts_.find(Host);
  return host == hosts_.end() ? 0 : host->second.Era;
}

std::optional<int32_t> THostLoad::Note(const std::string& Host, TUrlJob::TLoad Load, uint32_t TryEra) {
  if (Load == TUrlJob::TLoad::Unknown) return std::nullopt;
  THost& host = hosts_.try_emplace(Host, THost{.Cap = workers_}).first->second;
  if (Load == TUrlJob::TLoad::Overloaded) {
    host.Clean = 0;
    if (TryEra != host.Era) return std::nullopt;
    host.Cap = std::max(1, (host.Cap + 1) / 2);
  } else {
    if (host.Cap >= workers_ || ++host.Clean < kCleanAnswersToGrow) return std::nullopt;
    ++host.Cap;
    host.Clean = 0;
  }
  ++host.Era;
  return host.Cap;
}

}  // namespace pixreel
