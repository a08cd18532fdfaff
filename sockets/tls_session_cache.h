#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sockets/tls_trust.h"

// OpenSSL's session, kept opaque here.
struct ssl_session_st;

namespace pixreel {

// Client TLS sessions kept for resumption, shared by the connections of one
// run; every member is safe to call from several threads at once.
//
// A session is kept under the peer it was made with, the host name (or
// address) and port connected to, and the trust settings its certificate
// was checked under, and is offered only to a later connection to that same
// peer under those same settings: a resumed handshake checks no
// certificate, so what the first one checked must hold for the name asked
// for. TLS 1.3 tickets are offered once each while a newer one is kept;
// the last one of a peer, like a TLS 1.2 session, is offered again.
//
// Parallel first connections to a peer make one full handshake between
// them (AwaitFirst): the others wait, a bounded time, until its server has
// answered on it (EndFirst), and resume its session.
class TTlsSessionCache {
 public:
  TTlsSessionCache() = default;
  ~TTlsSessionCache();
  TTlsSessionCache(const TTlsSessionCache&) = delete;
  TTlsSessionCache& operator=(const TTlsSessionCache&) = delete;

  // The key of a peer under a trust setting: the whole of it, so that a
  // session made without checks is never offered to a checked connection,
  // nor one checked against one CA to a connection trusting another.
  static std::string PeerKey(const std::string& Host, const std::string& Port, const TTlsTrust& Trust);

  // A session for the peer, as a reference the caller now owns (it frees it
  // with SSL_SESSION_free), or null when none is kept. Expired sessions are
  // dropped on the way.
  ssl_session_st* Take(const std::string& Peer);
  // Keeps a resumable session for the peer, taking over the caller's
  // reference (it is freed here when the session is not kept).
  void Put(const std::string& Peer, ssl_session_st* Session);
  // Forgets one session of the peer (one the peer would not resume).
  void Drop(const std::string& Peer, ssl_session_st* Session);

  // Before a handshake with the peer: while no session of it is kept and
  // another connection's full handshake with it is under way, waits until
  // that one's session comes, that handshake is over, or Until. Then, when
  // a session is kept, 0 (Take it); else the caller's handshake is the one
  // under way, and the number given names it to EndFirst. A new session of
  // the peer ends it as well. 0 also when Until has passed: a full
  // handshake beside the other one, not a wait without end.
  uint64_t AwaitFirst(const std::string& Peer, std::chrono::steady_clock::time_point Until);
  // The full handshake First named is over, or its sessions would have
  // come by now: the connections waiting for it stop waiting.
  void EndFirst(const std::string& Peer, uint64_t First);

  // Sessions kept for the peer.
  size_t Count(const std::string& Peer) const;

 private:
  struct TPeer {
    std::vector<ssl_session_st*> sessions;  // oldest first
    uint64_t stored = 0;                    // when the last one came, by put_count_
    uint64_t first = 0;                     // the full handshake under way (AwaitFirst), 0: none
  };
  // Least recently stored peers go first past this many.
  static constexpr size_t kMaxPeers = 256;
  static constexpr size_t kMaxPerPeer = 8;
  void Evict();

  mutable std::mutex mu_;
  std::map<std::string, TPeer> peers_;
  uint64_t put_count_ = 0;
  uint64_t first_count_ = 0;
  std::condition_variable changed_;  // a session came or a first handshake ended
};

}  // namespace pixreel
