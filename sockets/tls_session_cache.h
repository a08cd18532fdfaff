#pragma once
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

  // Sessions kept for the peer.
  size_t Count(const std::string& Peer) const;

 private:
  struct TPeer {
    std::vector<ssl_session_st*> sessions;  // oldest first
    uint64_t stored = 0;                    // when the last one came, by put_count_
  };
  // Least recently stored peers go first past this many.
  static constexpr size_t kMaxPeers = 256;
  static constexpr size_t kMaxPerPeer = 8;
  void Evict();

  mutable std::mutex mu_;
  std::map<std::string, TPeer> peers_;
  uint64_t put_count_ = 0;
};

}  // namespace pixreel
