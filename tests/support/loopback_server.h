#pragma once
// A scripted HTTP server on 127.0.0.1 for tests: it accepts connections one
// after another on its own thread (or, in concurrent mode, serves each on a
// thread of its own), records every request and plays one Script per
// connection.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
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
  // From here on the connection no longer counts as open (OpenConnections,
  // PeakConnections). Put before a response's last send: a client that
  // waits for the whole response then cannot open its next connection
  // while this one still counts.
  Script& StopCountingAsOpen();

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
      kReadRequest,
      kStopCountingAsOpen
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
  // At most TLS 1.2 and no session tickets: a client resumes by session ID.
  bool tls12_session_ids = false;
};

class LoopbackServer {
 public:
  // What the server saw on one connection, in accept order.
  struct Connection {
    std::vector<std::string> requests;  // raw bytes, possibly cut
    bool peer_closed = false;           // EOF or an error from the client was seen
    bool finished = false;              // the script is over and the socket closed
    bool tls_resumed = false;           // the TLS handshake resumed an earlier session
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
  // Concurrent mode: each accepted connection is served on a thread of its
  // own, at most kMaxConcurrent at once (further clients wait in the listen
  // backlog). Without routes a connection takes its queued script when it is
  // accepted, so the queue still goes in accept order.
  struct Concurrent {};
  static constexpr size_t kMaxConcurrent = 128;
  explicit LoopbackServer(Concurrent);
  LoopbackServer(const TlsIdentity& tls, Concurrent);
  ~LoopbackServer();  // stops every thread, closes every socket
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string HostPort() const;  // "127.0.0.1:PORT" (on ::1: "[::1]:PORT")
  // "http://127.0.0.1:PORT" + path; over TLS "https://localhost:PORT" + path,
  // the name its certificate is for.
  std::string Url(const std::string& path) const;

  void Play(Script s);        // for the next connection without a script (FIFO)
  void SetDefault(Script s);  // when the queue is empty; initially read + Close()
  // A connection whose first request has this request-target (in
  // "GET /x?y HTTP/1.1" it is "/x?y", matched exactly) plays a copy of `s`;
  // one route serves any number of connections, routing a path again
  // replaces its script, and the other connections take the queue, then the
  // default. The script is chosen once the request is read, so `s` must read
  // it (throws std::logic_error on NoRequestRead()), and routes apply only
  // while the script next in line reads one: a queued (or default) script
  // with NoRequestRead() is played at once, as without routes. Set routes
  // before the clients connect. With routes, a queued script is taken when
  // the request is read, so in concurrent mode the queue goes in the order
  // requests arrive, not the order of accepts.
  void Route(std::string path, Script s);
  // A connection whose first request `choose` gives a script for plays it,
  // before routes and the queue (say, by a request's Range line); it is
  // called on the connection's thread, once its request is read, so it
  // must be safe from several at once. Set before the clients connect.
  using Chooser = std::function<std::optional<Script>(const std::string& request)>;
  void Choose(Chooser choose);
  // A connection accepted while `max` others count as open plays `over`
  // instead (a server that takes at most `max` connections of a client and
  // turns the rest away); set before the clients connect.
  void LimitOpen(size_t max, Script over);

  std::vector<std::string> Requests() const;  // all connections, in order
  std::vector<Connection> Connections() const;
  size_t ConnectionCount() const;  // accepted so far
  size_t FinishedCount() const;    // connections whose script is over
  // Accepted and not yet finished: now, and the most at one moment since the
  // server started (in serial mode at most 1).
  size_t OpenConnections() const;
  size_t PeakConnections() const;
  // The most connections open while a request was read, connections whose
  // client has closed left out: what a client that closes one connection
  // before it opens the next can be held to, without the race between
  // its close reaching the server and its next connection being accepted.
  size_t PeakConnectionsAtRequests() const;
  bool WaitForConnections(size_t n, int timeout_ms) const;
  bool WaitForRequests(size_t n, int timeout_ms) const;
  bool WaitForFinished(size_t n, int timeout_ms) const;

 private:
  class Conn;
  struct Worker {
    std::thread thread;
    bool done = false;  // Serve has returned; guarded by mu_
  };
  void LoadTls(const TlsIdentity& tls);
  void Start(bool ipv6 = false);
  void Run();
  void Accepted(int fd);
  void ReapWorkers(bool all);
  // The script for a new connection, or none while it depends on the request.
  std::optional<Script> ScriptAtAccept();
  Script ScriptForTarget(const std::string& target);
  Script ScriptForRequest(const std::string& request);
  Script TakeQueued();  // the queue's front, else the default; mu_ held
  void Serve(int fd, size_t index, std::optional<Script> script);
  bool Stopping() const;
  // Connection `index` played Script::StopCountingAsOpen (again: no effect).
  void StopCountingAsOpen(size_t index);
  // Connection `index` closes its socket: the sweep looks at it no more.
  void ForgetSocket(size_t index);
  // Connections whose client has closed (a peek reads the end) stop
  // counting as open; mu_ held. Run before a new connection counts, so a
  // client that closes one and opens the next is never seen with both,
  // however late a connection's own thread notices the close.
  void UncountClosedLocked();

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};  // written once by the destructor
  uint16_t port_ = 0;
  bool ipv6_ = false;
  bool concurrent_ = false;
  void* tls_ = nullptr;  // SSL_CTX*; none for plain TCP

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Script> queue_;
  Script default_;
  std::map<std::string, Script> routes_;
  Chooser chooser_;
  std::optional<std::pair<size_t, Script>> limit_;  // LimitOpen
  std::vector<Connection> connections_;
  size_t request_count_ = 0;
  size_t finished_count_ = 0;
  size_t open_count_ = 0;
  std::vector<bool> counted_open_;  // per connection: still in open_count_
  std::vector<int> open_fds_;       // per connection: its socket while served, else -1
  size_t peak_count_ = 0;
  size_t peak_at_requests_ = 0;
  bool stop_ = false;  // set by the destructor, wakes the wait for a free thread
  bool thread_done_ = false;
  std::list<Worker> workers_;  // concurrent mode; touched by the accept thread only, done under mu_

  std::thread thread_;
};

}  // namespace pixreel::test
