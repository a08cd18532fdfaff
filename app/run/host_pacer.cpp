#include "app/run/host_pacer.h"

namespace pixreel {

void THostPacer::Reset(double Wait, bool Random) {
  wait_ = Wait;
  random_ = Random;
  due_.clear();
  draw_.seed(std::random_device{}());
}

bool THostPacer::Due(const std::string& Host) {
  const auto due = due_.find(Host);
  if (due == due_.end()) return true;
  const double wait = due->second - clock_.PaceNow();
  if (wait <= 0) return true;
  return clock_.PassPaceWait(Host, wait);
}

void THostPacer::Started(const std::string& Host) {
  if (wait_ <= 0) return;
  double gap = wait_;
  if (random_) gap *= std::uniform_real_distribution<double>(0.5, 1.5)(draw_);
  due_[Host] = clock_.PaceNow() + gap;
}

std::optional<double> THostPacer::NextTurnIn() const {
  std::optional<double> soonest;
  const double now = clock_.PaceNow();
  for (const auto& [host, due] : due_)
    if (due > now && (!soonest || due - now < *soonest)) soonest = due - now;
  return soonest;
}

}  // namespace pixreel
