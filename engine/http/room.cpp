/*
 * Maps a non-empty host to one index valid in both lists_ and FHosts, so the two must grow and
 * empty together.
 */
#include "engine/http/room.h"

#include "base/text.h"

namespace pixreel {

TStringList* TRoom::HostCookies(const std::string& Host) {
  if (Host.empty()) return nullptr;
  // The size is taken before the push_back: a third host gets 2, its list's position.
  auto [it, added] = host_index_.try_emplace(LowerAscii(Host), lists_.size());
  if (!added) return lists_[it->second].get();
  lists_.push_back(std::make_unique<TStringList>('=', /*indexed=*/true));
  FHosts.Add(Host);
  return lists_.back().get();
}

void TRoom::Clear() {
  lists_.clear();
  host_index_.clear();
  FHosts.Clear();
}

void TRoom::StoreCookie(TStringList& Cookies, std::string_view Name, std::string_view Value) {
  // Exactly 4096 bytes still fits; a larger cookie leaves an earlier one of that name unchanged.
  if (Name.size() + Value.size() > kMaxCookieBytes) return;
  Cookies.SetValue(Name, Value);
  while (Cookies.Count() > kMaxCookiesPerHost) Cookies.Delete(0);
}

std::string CookieString(const TStringList& Cookies) {
  std::string s;
  for (size_t i = 0; i < Cookies.Count(); ++i) {
    // An empty list gives an empty string.
    if (i) s += ';';
    s += Cookies[i];
  }
  return s;
}

}  // namespace pixreel
