#include "engine/http/room.h"

namespace pixreel {

TStringList* TRoom::HostCookies(const std::string& Host) {
  if (Host.empty()) return nullptr;
  long i = FHosts.IndexOf(Host);
  if (i >= 0) return lists_[static_cast<size_t>(i)].get();
  lists_.push_back(std::make_unique<TStringList>('='));
  FHosts.Add(Host);
  return lists_.back().get();
}

void TRoom::Clear() {
  lists_.clear();
  FHosts.Clear();
}

std::string CookieString(const TStringList& Cookies) {
  std::string s;
  for (size_t i = 0; i < Cookies.Count(); ++i) {
    if (i) s += ';';
    s += Cookies[i];
  }
  return s;
}

}  // namespace pixreel
