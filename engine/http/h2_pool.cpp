/*
 * Picks, under one lock, the connection a request goes on, or has the caller make one. A lease
 * with Open set holds a slot in the key's opening count; Opened must give it back even when
 * connecting failed, or the others waiting for that key sleep on.
 */
#include "engine/http/h2_pool.h"

#include <algorithm>

namespace pixreel {

TH2Pool::TLease TH2Pool::Acquire(const std::string& Key, const std::string& Host) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Looked up afresh each round: a wait releases the lock, and Clear may erase the entry
    // meanwhile.
    TKeyState& state = keys_[Key];
    state.host = Host;
    if (state.http1) return {nullptr, false, true};
    std::erase_if(state.connections, [](const auto& c) { return !c->Usable(); });
    std::shared_ptr<TH2Connection> least;
    bool full = true;
    for (const auto& c : state.connections) {
      const int32_t streams = c->Streams();
      if (static_cast<uint32_t>(streams) < c->MaxStreams()) full = false;
      if (!least || streams < least->Streams()) least = c;
    }
    if (least && !full) return {least, false, false};
    // Connections still being made count too: with a limit of 4, three made and one opening allow
    // no fifth.
    const auto made = static_cast<int32_t>(state.connections.size()) + state.opening;
    // The first connection tells whether the server speaks HTTP/2 at all:
    // until it is made the others wait for it.
    if (state.opening > 0 && state.connections.empty()) {
      opened_.wait(lock);
      continue;
    }
    if (made < max_connections_) {
      ++state.opening;
      return {nullptr, true, false};
    }
    if (least) return {least, false, false};
    opened_.wait(lock);
  }
}

void TH2Pool::Opened(const std::string& Key, std::shared_ptr<TH2Connection> Connection, bool Http1) {
  std::lock_guard<std::mutex> lock(mu_);
  TKeyState& state = keys_[Key];
  --state.opening;
  if (Connection) state.connections.push_back(std::move(Connection));
  if (Http1) state.http1 = true;
  // Waiters of all keys share this condition, so each must wake and check its own.
  opened_.notify_all();
}

bool TH2Pool::SpeaksH2(const std::string& Host) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [key, state] : keys_) {
    if (state.host != Host) continue;
    for (const auto& c : state.connections)
      if (c->Usable()) return true;
  }
  return false;
}

void TH2Pool::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  keys_.clear();
}

}  // namespace pixreel
