#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace pixreel {

class TTlsSessionCache;

// Names a CA file trusted beside the system's store.
inline constexpr char kCaFileVariable[] = "PIXREEL_CA_FILE";

// One TLS client connection over a connected blocking socket (OpenSSL):
// TLS 1.2 at least, the chain checked against the system's trust store and
// the file named by PIXREEL_CA_FILE, the host name checked, SNI sent. With
// a session cache it offers a session kept for the same host, port and CA
// file, and keeps the sessions the server gives it there.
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
                               std::shared_ptr<TTlsSessionCache> Sessions);
  // Bytes read (> 0), 0 when the peer has closed (and from then on), -1
  // with errno set. Without Wait it takes only what has arrived: records
  // without data (session tickets) give -1 with EAGAIN.
  int Read(void* Buf, int Size, bool Wait = true);
  // Bytes written, or -1 with errno set. Never raises SIGPIPE.
  int Write(const void* Buf, int Size);
  // Sends the close notification (once, without waiting for the peer's).
  void Close();
  // Why the handshake failed, e.g. "untrusted certificate (...)".
  const std::string& Failure() const { return failure_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string failure_;
};

}  // namespace pixreel
