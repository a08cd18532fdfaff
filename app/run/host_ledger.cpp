#include "app/run/host_ledger.h"

namespace pixreel {

void THostLedger::Reset(int32_t Workers) {
  open_.clear();
  kept_.assign(static_cast<size_t>(Workers), std::string());
}

void THostLedger::Open(const std::string& Host) { ++open_[Host]; }

void THostLedger::Close(const std::string& Host) {
  if (auto open = open_.find(Host); open != open_.end() && --open->second <= 0) open_.erase(open);
}

void THostLedger::Keep(int32_t Worker, const std::string& Host) {
  kept_[static_cast<size_t>(Worker)] = Host;
  Open(Host);
}

void THostLedger::ForgetKept(int32_t Worker) {
  std::string& host = kept_[static_cast<size_t>(Worker)];
  if (host.empty()) return;
  Close(host);
  host.clear();
}

void THostLedger::ForgetAllKept() { kept_.assign(kept_.size(), std::string()); }

bool THostLedger::HasRoom(const std::string& Host, int32_t Cap) const {
  const auto open = open_.find(Host);
  return open == open_.end() || open->second < Cap;
}

}  // namespace pixreel
