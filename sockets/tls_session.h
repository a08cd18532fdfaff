#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sockets/tls_trust.h"

namespace pixreel {

class TTlsSessionCache;

// One TLS client connection over a connected blocking socket (OpenSSL):
// TLS 1.2 at least, SNI sent, the chain and the host name checked as its
// trust setting says (TTlsTrust). With a session cache it offers a session
// kept for the same host, port and trust setting, and keeps the sessions
// the server gives it there.
class TTlsSession {
 public:
  TTlsSession();
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // False with Failure() set; nothing of the request has been sent then.
  // Port names the peer in the cache only. Sessions may be null: no
  // resumption.
  [[nodiscard]] bool Handshake(int Fd, const std::string& Host, const std::string& Port,
                               const TTlsTrust& Trust, std::shared_ptr<TTlsSessionCache> Sessions);
  // Bytes read (> 0), 0 when the peer has closed (and from then on), -1
  // with errno set. Without Wait it takes only what has arrived: records
  // without data (session tickets) give -1 with EAGAIN.
  int Read(void* Buf, int Size, bool Wait = true);
  // Bytes written, or -1 with errno set. Never raises SIGPIPE.
  int Write(const void* Buf, int Size);
  // Sends the close notification (once, without waiting for the peer's).
  void Close();
  // Before Handshake: offer "h2" and "http/1.1" by ALPN. The session cache
  // then keeps this connection's sessions apart from those made without
  // the offer, so that none is resumed under another protocol.
  void OfferH2() { offer_h2_ = true; }
  // After Handshake: the protocol the server chose by ALPN; empty: none.
  const std::string& Alpn() const { return alpn_; }
  // Why the handshake failed, e.g. "untrusted certificate (...)".
  const std::string& Failure() const { return failure_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string failure_;
  bool offer_h2_ = false;
  std::string alpn_;
};

// Whether Failure, words of Failure(), tells that the peer's certificate
// was checked and refused (or the trust to check it with could not be
// read), rather than that the handshake failed some other way.
bool IsVerifyFailure(std::string_view Failure);

}  // namespace pixreel
