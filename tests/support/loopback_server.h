#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: it accepts connections one
// after another on its own thread, records every request and plays one
// Script per connection.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pixreel::test {

// One connection's behaviour. Unless NoRequestRead() comes first, a request
// is read before the first step. Every step is bounded and wakes up when the
// server is destroyed. Once a send fails (the client has gone), the
// remaining steps are skipped.
class Script {
 public:
  Script& Send(std::string bytes);
  // `piece` bytes per send (0 counts as 1), `pause_ms` between sends.
  Script& SendInPieces(std::string bytes, size_t piece, int pause_ms = 0);
  // `size` bytes of `pattern` repeated (cut to fit), made as they are sent:
  // bodies of any length without holding them. An empty pattern stands
  // for one zero byte.
  Script& SendGenerated(uint64_t size, std::string pattern);
  // Does not watch the socket: a client that leaves during a pause is only
  // noticed by the next step.
  Script& Pause(int ms);
  // shutdown(SHUT_WR), then reads and discards until the client closes
  // (at most ~30 s).
  Script& HalfClose();
  // Normal close (FIN). Pending unread input is drained first so the kernel
  // does not turn the close into a reset.
  Script& Close();
  // SO_LINGER {1, 0} then close: the client gets a RST.
  Script& Reset();
  // Sends nothing; ends when the client closes or after max_ms.
  Script& StaySilent(int max_ms);
  // Reads and discards until EOF or max_ms.
  Script& WaitForClientClose(int max_ms);
  // Must be first: play the steps without reading a request.
  Script& NoRequestRead();
  // Reads (and records) one more request on the same connection, e.g. the
  // next one on a kept-alive connection. Bytes the client sent past the
  // previous request are used first.
  Script& ReadRequest();

  struct Step {
    enum class Kind {
      kSend,
      kSendGenerated,
      kPause,
      kHalfClose,
      kClose,
      kReset,
      kStaySilent,
      kWaitForClientClose,
      kReadRequest
    };
    Kind kind;
    std::string bytes;
    size_t piece = 0;   // 0: all at once
    int ms = 0;         // pause between pieces, or a step's bound
    uint64_t size = 0;  // kSendGenerated: bytes to send
  };
  const std::vector<Step>& Steps() const { return steps_; }
  bool ReadsRequest() const { return read_request_; }

 private:
  std::vector<Step> steps_;
  bool read_request_ = true;
};

// Status line + headers (each "Name: value") + CRLF + body. Adds no header,
// not even Content-Length.
std::string HttpResponse(const std::string& status_line, const std::vector<std::string>& headers,
                         const std::string& body);
// "HTTP/1.1 200 OK" with Content-Length and the given extra headers.
std::string HttpOk(const std::string& body, const std::vector<std::string>& extra_headers = {});

// A certificate and its key, in PEM files (see TestPki).
struct TlsIdentity {
  std::string cert_file;
  std::string key_file;
};

class LoopbackServer {
 public:
  // What the server saw on one connection, in accept order.
  struct Connection {
    std::vector<std::string> requests;  // raw bytes, possibly cut
    bool peer_closed = false;           // EOF or an error from the client was seen
    bool finished = false;              // the script is over and the socket closed
  };

  LoopbackServer();  // listening when it returns
  // Listens on ::1 instead of 127.0.0.1; throws where the machine has no
  // ::1 (see Ipv6LoopbackAvailable).
  struct OnIpv6Loopback {};
  explicit LoopbackServer(OnIpv6Loopback);
  // Whether a socket can listen on ::1 here, for tests to skip where not.
  static bool Ipv6LoopbackAvailable();
  // Every connection speaks TLS (1.3 when the client offers it, which sends
  // session tickets right after the handshake); the script's steps act on
  // the decrypted stream. Close() sends the close notification first,
  // Reset() does not.
  explicit LoopbackServer(const TlsIdentity& tls);
  ~LoopbackServer();  // stops the thread, closes every socket
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string HostPort() const;  // "127.0.0.1:PORT" (on ::1: "[::1]:PORT")
  // "http://127.0.0.1:PORT" + path; over TLS "https://localhost:PORT" + path,
  // the name its certificate is for.
  std::string Url(const std::string& path) const;

  void Play(Script s);        // for the next connection without a script (FIFO)
  void SetDefault(Script s);  // when the queue is empty; initially read + Close()

  std::vector<std::string> Requests() const;  // all connections, in order
  std::vector<Connection> Connections() const;
  size_t ConnectionCount() const;  // accepted so far
  size_t FinishedCount() const;    // connections whose script is over
  bool WaitForConnections(size_t n, int timeout_ms) const;
  bool WaitForRequests(size_t n, int timeout_ms) const;
  bool WaitForFinished(size_t n, int timeout_ms) const;

 private:
  class Conn;
  void Start(bool ipv6 = false);
  void Run();
  void Serve(int fd, size_t index);
  bool Stopping() const;

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};  // written once by the destructor
  uint16_t port_ = 0;
  bool ipv6_ = false;
  void* tls_ = nullptr;  // SSL_CTX*; none for plain TCP

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Script> queue_;
  Script default_;
  std::vector<Connection> connections_;
  size_t request_count_ = 0;
  size_t finished_count_ = 0;
  bool thread_done_ = false;

  std::thread thread_;
};

}  // namespace pixreel::test
