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
  // resumption. Each read of the handshake waits LimitMs at most (the
  // socket's receive time-out, set here). With Sessions and no session
  // kept for the peer, while another connection makes the full handshake
  // with it, this one first waits for that one's session (up to half of
  // LimitMs, 3 s at most), and its reads wait that much less. When this
  // one makes the full handshake, the others wait for it until its session
  // comes, it fails, or its first read after the handshake is over.
  [[nodiscard]] bool Handshake(int Fd, const std::string& Host, const std::string& Port,
                               const TTlsTrust& Trust, std::shared_ptr<TTlsSessionCache> Sessions,
                               int LimitMs);
  // Bytes read (> 0), 0 when the peer has closed (and from then on), -1
  // with errno set. Without Wait it takes only what has arrived: records
  // without data (session tickets) give -1 with EAGAIN.
  int Read(void* Buf, int Size, bool Wait = true);
  // As Read, but the bytes stay to be read.
  int Peek(void* Buf, int Size, bool Wait = true);
  // Decrypted bytes wait to be read: a Peek or Read now returns at once.
  [[nodiscard]] bool HasData() const;
  // Bytes of the peer wait in the session, decrypted or not: a Read
  // without Wait may find data without asking the kernel.
  [[nodiscard]] bool HasPending() const;
  // Nothing of the peer waits in the session and it has not closed: a
  // Read can return only once the kernel has bytes.
  [[nodiscard]] bool HoldsNothing() const;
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
  // SSL_read or SSL_peek, and what its result means.
  int Take(void* Buf, int Size, bool Wait, bool Peek);
  // With no session kept for the peer, waits (bounded by half of LimitMs)
  // while another connection makes its full handshake; the handshake's
  // limit left after the wait.
  int AwaitFirstHandshake(int LimitMs);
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
