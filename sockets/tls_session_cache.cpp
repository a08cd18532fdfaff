#include "sockets/tls_session_cache.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <ctime>

namespace pixreel {

namespace {

// Both values count in seconds and the last moment is already too late: made at 1000 with a
// time-out of 300, a session is expired at 1300.
bool Expired(const SSL_SESSION* s, time_t now) {
  return SSL_SESSION_get_time(s) + SSL_SESSION_get_timeout(s) <= now;
}

}  // namespace

TTlsSessionCache::~TTlsSessionCache() {
  for (auto& [key, peer] : peers_)
    for (SSL_SESSION* s : peer.sessions) SSL_SESSION_free(s);
}

std::string TTlsSessionCache::PeerKey(const std::string& Host, const std::string& Port,
                                      const TTlsTrust& Trust) {
  // A zero byte ends none of the parts: the key cannot be made the same by
  // moving text from one part into another.
  std::string key = Host;
  key += '\0';
  key += Port;
  key += '\0';
  key += Trust.Key();
  return key;
}

SSL_SESSION* TTlsSessionCache::Take(const std::string& Peer) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(Peer);
  if (it == peers_.end()) return nullptr;
  auto& sessions = it->second.sessions;
  const time_t now = std::time(nullptr);
  std::erase_if(sessions, [now](SSL_SESSION* s) {
    if (!Expired(s, now) && SSL_SESSION_is_resumable(s)) return false;
    SSL_SESSION_free(s);
    return true;
  });
  if (sessions.empty()) return nullptr;
  SSL_SESSION* newest = sessions.back();
  // RFC 8446 section C.4: a ticket is best used once. It is handed out
  // again only when no other is left, which beats a full handshake.
  if (SSL_SESSION_get_protocol_version(newest) == TLS1_3_VERSION && sessions.size() > 1) {
    sessions.pop_back();
    return newest;
  }
  // The session also stays in the vector, so the caller needs a reference of its own; otherwise
  // its free would leave a dangling pointer here.
  SSL_SESSION_up_ref(newest);
  return newest;
}

void TTlsSessionCache::Put(const std::string& Peer, SSL_SESSION* Session) {
  if (!Session) return;
  if (!SSL_SESSION_is_resumable(Session)) {
    SSL_SESSION_free(Session);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  TPeer& peer = peers_[Peer];
  peer.sessions.push_back(Session);
  if (peer.sessions.size() > kMaxPerPeer) {
    SSL_SESSION_free(peer.sessions.front());
    peer.sessions.erase(peer.sessions.begin());
  }
  // Stamped before Evict runs: a new peer starts at 0 and would otherwise count as the oldest and
  // go at once.
  peer.stored = ++put_count_;
  if (peers_.size() > kMaxPeers) Evict();
}

uint64_t TTlsSessionCache::AwaitFirst(const std::string& Peer, std::chrono::steady_clock::time_point Until) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    auto it = peers_.find(Peer);
    // A TLS 1.2 session is known to the client before the server has cached
    // it: offered at once, it is refused. So the others wait until the first
    // connection's server has answered (EndFirst), whose session is then held.
    const bool first_under_way = it != peers_.end() && it->second.first != 0;
    if (!first_under_way && it != peers_.end() && !it->second.sessions.empty()) return 0;
    if (!first_under_way) {
      TPeer& peer = peers_[Peer];
      peer.first = ++first_count_;
      peer.stored = ++put_count_;
      const uint64_t first = peer.first;
      if (peers_.size() > kMaxPeers) Evict();
      return first;
    }
    if (changed_.wait_until(lock, Until) == std::cv_status::timeout) return 0;
  }
}

void TTlsSessionCache::EndFirst(const std::string& Peer, uint64_t First) {
  if (First == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(Peer);
  if (it == peers_.end() || it->second.first != First) return;
  it->second.first = 0;
  changed_.notify_all();
}

void TTlsSessionCache::Drop(const std::string& Peer, SSL_SESSION* Session) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(Peer);
  if (it == peers_.end()) return;
  auto& sessions = it->second.sessions;
  // Matches by address, so the caller must still hold its reference. A session that Take removed
  // is simply not found.
  auto found = std::find(sessions.begin(), sessions.end(), Session);
  if (found == sessions.end()) return;
  SSL_SESSION_free(*found);
  sessions.erase(found);
}

size_t TTlsSessionCache::Count(const std::string& Peer) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(Peer);
  return it == peers_.end() ? 0 : it->second.sessions.size();
}

// The caller holds mu_, which a thread cannot lock twice.
void TTlsSessionCache::Evict() {
  auto oldest = std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
    return a.second.stored < b.second.stored;
  });
  for (SSL_SESSION* s : oldest->second.sessions) SSL_SESSION_free(s);
  peers_.erase(oldest);
}

}  // namespace pixreel
