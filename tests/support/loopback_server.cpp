/*
 * Plays scripted connections to clients on a loopback port, over plain TCP or TLS, and records
 * what they sent. One thread accepts, and serves each connection itself or, in concurrent mode,
 * hands it to a worker. The script is taken at accept where that is possible, otherwise once the
 * request has been read, so that a chooser or a route can decide by it. Records, counters and
 * script tables are shared under `mu_`, with `cv_` waking the waiting tests. Stop is one byte in a
 * pipe that nobody reads, so it stays visible to every later poll.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace pixreel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds each single wait, not the whole request: a client that keeps trickling bytes is not cut
// off. The TLS handshake uses it too.
constexpr int kRequestIdleMs = 10'000;  // receive time-out while reading a request
constexpr int kSendStallMs = 30'000;    // a client that stops reading
constexpr int kHalfCloseMaxMs = 30'000;
constexpr int kStopJoinMs = 15'000;        // every wait in the thread wakes on stop
constexpr size_t kKeptInputMax = 1 << 20;  // input kept while silent

// Gives poll() its time-out: 0.2 ms left becomes 1, a passed deadline 0. The cap of 2^30 ms keeps
// the cast to int from overflowing.
int MsLeft(Clock::time_point deadline) {
  // Rounded up: a 1 ms pause must not become no pause at all.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower() is undefined for negative values, which a plain char above 0x7F can have,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Body length announced by a request head; 0 when absent or unreadable.
size_t ContentLength(std::string_view head) {
  // For "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n" this finds 15, so the first header line
  // starts at 17 and yields 12.
  size_t pos = head.find("\r\n");  // skip the request line
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    // Moved on before the `continue`s below; a line without a colon would otherwise be looked at
    // for ever.
    pos = end;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!EqualsNoCase(name, "content-length")) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    size_t n = 0;
    // Stops at the first character that is no digit: "12abc" gives 12, "abc" gives 0. The size
    // check comes before the multiplication, so `n` cannot overflow a 64-bit size_t.
    for (char c : value) {
      if (c < '0' || c > '9') break;
      if (n > (size_t{1} << 40)) break;  // absurd; the idle time-out ends the read
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    // The first such header decides; later ones are not looked at.
    return n;
  }
  return 0;
}

// "/x" of "GET /x HTTP/1.1"; empty when the request line has no target.
std::string RequestTarget(std::string_view request) {
  // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 on are returned.
  // Without a CRLF the whole input counts as the line.
  std::string_view line = request.substr(0, request.find("\r\n"));
  size_t start = line.find(' ');
  if (start == std::string_view::npos) return {};
  ++start;
  size_t end = line.find(' ', start);
  if (end == std::string_view::npos) return {};
  return std::string(line.substr(start, end - start));
}

}  // namespace

// ---- Script ----

Script& Script::Send(std::string bytes) {
  // The values are kind, bytes, piece size and milliseconds. Piece size 0 makes SendStep() send
  // everything without splitting.
  steps_.push_back({Step::Kind::kSend, std::move(bytes), 0, 0});
  return *this;
}
Script& Script::SendInPieces(std::string bytes, size_t piece, int pause_ms) {
  // A piece size of 0 would mean an unsplit send and lose the pauses, so it is raised to 1.
  steps_.push_back({Step::Kind::kSend, std::move(bytes), std::max<size_t>(piece, 1), pause_ms});
  return *this;
}
Script& Script::Pause(int ms) {
  steps_.push_back({Step::Kind::kPause, {}, 0, ms});
  return *this;
}
Script& Script::HalfClose() {
  // Here `ms` is not a pause but the longest time the client's end is awaited after our side is
  // shut.
  steps_.push_back({Step::Kind::kHalfClose, {}, 0, kHalfCloseMaxMs});
  return *this;
}
Script& Script::Close() {
  steps_.push_back({Step::Kind::kClose, {}, 0, 0});
  return *this;
}
Script& Script::SendGenerated(uint64_t size, std::string pattern) {
  // An empty pattern would never fill the block that SendGeneratedStep() builds, and its loop
  // would not end; a single zero byte is used instead.
  if (pattern.empty()) pattern.assign(1, '\0');
  steps_.push_back({Step::Kind::kSendGenerated, std::move(pattern), 0, 0, size});
  return *this;
}
Script& Script::Reset() {
  steps_.push_back({Step::Kind::kReset, {}, 0, 0});
  return *this;
}
// Input that arrives meanwhile is kept, so a later ReadRequest() step can still find it.
// WaitForClientClose() waits the same way but throws the input away.
Script& Script::StaySilent(int max_ms) {
  steps_.push_back({Step::Kind::kStaySilent, {}, 0, max_ms});
  return *this;
}
Script& Script::WaitForClientClose(int max_ms) {
  steps_.push_back({Step::Kind::kWaitForClientClose, {}, 0, max_ms});
  return *this;
}
Script& Script::NoRequestRead() {
  // The flag holds for the whole script and is looked at before the first step plays, so setting
  // it after other steps would misstate the order.
  if (!steps_.empty()) throw std::logic_error("Script::NoRequestRead() must come first");
  read_request_ = false;
  return *this;
}
Script& Script::ReadRequest() {
  // Reads one more request on the same connection, besides the one read before the steps unless
  // NoRequestRead() was given.
  steps_.push_back({Step::Kind::kReadRequest, {}, 0, 0});
  return *this;
}
Script& Script::StopCountingAsOpen() {
  steps_.push_back({Step::Kind::kStopCountingAsOpen, {}, 0, 0});
  return *this;
}

// Adds only line ends and the blank line. No length header is made up, so the caller may announce
// a length that differs from the body.
std::string HttpResponse(const std::string& status_line, const std::vector<std::string>& headers,
                         const std::string& body) {
  std::string out = status_line + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// The length always comes first, then the extra headers in their order; the body "hi" gives
// "Content-Length: 2".
std::string HttpOk(const std::string& body, const std::vector<std::string>& extra_headers) {
  std::vector<std::string> headers{"Content-Length: " + std::to_string(body.size())};
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  return HttpResponse("HTTP/1.1 200 OK", headers, body);
}

// ---- one connection ----

class LoopbackServer::Conn {
 public:
  // Owns `fd` and `ssl` from here on. `index` is the connection's place in the server's
  // `connections_`, `open_fds_` and `counted_open_`.
  Conn(LoopbackServer* server, int fd, size_t index, SSL* ssl)
      : server_(server), fd_(fd), index_(index), ssl_(ssl) {}
  ~Conn() {
    // SSL_free() leaves the descriptor open, because SSL_set_fd() does not pass on its ownership;
    // CloseFd() does the closing, unless a step already has.
    if (ssl_) SSL_free(ssl_);
    CloseFd();
  }

  // The TLS handshake, where there is one; false when it failed.
  bool Open() { return !ssl_ || Handshake(); }

  // For a script known at accept. When the request picks the script, Serve() opens and reads by
  // itself and goes straight to PlaySteps().
  void Play(const Script& script) {
    if (!Open()) return;
    if (script.ReadsRequest()) ReadRequest();
    PlaySteps(script);
  }

  void PlaySteps(const Script& script) {
    for (const auto& step : script.Steps()) {
      // A client that has closed does not end the script by itself: later steps still run until a
      // send fails.
      if (fd_ < 0 || broken_ || server_->Stopping()) break;
      switch (step.kind) {
        case Script::Step::Kind::kSend:
          SendStep(step);
          break;
        case Script::Step::Kind::kSendGenerated:
          SendGeneratedStep(step);
          break;
        case Script::Step::Kind::kPause:
          Sleep(step.ms);
          break;
        case Script::Step::Kind::kHalfClose:
          // The close notification has to go out first, since nothing can be written after
          // SHUT_WR.
          CloseNotify();
          ::shutdown(fd_, SHUT_WR);
          Drain(step.ms, /*keep=*/false);
          break;
        case Script::Step::Kind::kClose:
          CloseNotify();
          DrainPending();
          CloseFd();
          break;
        case Script::Step::Kind::kReset: {
          // Lingering for zero seconds makes close() drop unsent data and send RST instead of FIN.
          // No TLS notification is sent here, so the client sees a bare reset.
          linger l{1, 0};
          ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          CloseFd();
          break;
        }
        case Script::Step::Kind::kStaySilent:
          Drain(step.ms, /*keep=*/true);
          break;
        case Script::Step::Kind::kWaitForClientClose:
          Drain(step.ms, /*keep=*/false);
          break;
        case Script::Step::Kind::kReadRequest:
          ReadRequest();
          break;
        case Script::Step::Kind::kStopCountingAsOpen:
          server_->StopCountingAsOpen(index_);
          break;
      }
    }
    // A script that ends or breaks off with the socket still open closes it just as the Close()
    // step does.
    if (fd_ >= 0) {
      CloseNotify();
      DrainPending();
      CloseFd();
    }
  }

 private:
  // kStop also stands for a failed poll(), so callers give up in both cases.
  enum class Wait { kReady, kTimeout, kStop };

  // Waits for `events` on the socket, or for the stop signal.
  Wait WaitFd(short events, int timeout_ms) {
    // Decrypted bytes inside the session: the socket has no news of them.
    if (ssl_ && (events & POLLIN) && SSL_pending(ssl_) > 0) return Wait::kReady;
    pollfd fds[2] = {{fd_, events, 0}, {server_->wake_pipe_[0], POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, timeout_ms);
      if (r < 0 && errno == EINTR) continue;  // rare; restarting with the full bound is fine
      if (r < 0) return Wait::kStop;
      // Looked at before the socket, so a stop wins even when data is ready.
      if (fds[1].revents) return Wait::kStop;
      // A hang-up or socket error counts as ready too; the read or write that follows reports it.
      return r == 0 ? Wait::kTimeout : Wait::kReady;
    }
  }

  // Watches only the wake pipe, so client traffic does not shorten the pause but a stop ends it at
  // once. The fixed deadline keeps an interrupted poll from lengthening it.
  void Sleep(int ms) {
    if (ms <= 0) return;
    pollfd fd{server_->wake_pipe_[0], POLLIN, 0};
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!server_->Stopping()) {
      int left = MsLeft(deadline);
      if (left == 0) return;
      int r = ::poll(&fd, 1, left);
      if (r > 0 || (r < 0 && errno != EINTR)) return;
    }
  }

  // One recv; the bytes go to `input_` when `keep`.
  enum class Recv { kData, kAgain, kGone };
  Recv RecvSome(bool keep) {
    char buf[16384];
    ssize_t n;
    if (ssl_) {
      n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) {
        int err = SSL_get_error(ssl_, static_cast<int>(n));
        // The socket was readable, but held only part of a record or one without application data;
        // the caller waits again.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return Recv::kAgain;
        ssl_done_ = true;  // its close notification, or a failure: no more TLS
        MarkPeerClosed();
        return Recv::kGone;
      }
    } else {
      n = ::recv(fd_, buf, sizeof buf, 0);
    }
    if (n > 0) {
      // Input over the limit is still read, only not stored. The check comes before the append, so
      // the buffer may pass the limit by up to one read.
      if (keep && input_.size() < kKeptInputMax) input_.append(buf, static_cast<size_t>(n));
      return Recv::kData;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Recv::kAgain;
    // Reached on the client's FIN (0 bytes) and on real errors such as a reset; both count as the
    // client having closed.
    MarkPeerClosed();
    return Recv::kGone;
  }

 public:
  // Returns the request as recorded; empty when nothing arrived.
  std::string ReadRequest() {
    // Set when the client closes, the wait times out or the server stops before the request is
    // complete. What has arrived is then recorded as it is.
    bool cut = false;
    size_t total = 0;
    for (;;) {
      // The buffer is searched before any waiting, because an earlier read or a silent step may
      // already have brought in this request.
      size_t head_end = input_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // "GET / HTTP/1.1\r\n\r\n" has its blank line at 14, so the total is 14 + 4 + 0 = 18.
        // Bytes beyond the total stay in `input_` for the next read.
        total = head_end + 4 + ContentLength(std::string_view(input_).substr(0, head_end + 4));
        if (input_.size() >= total) break;
      }
      if (peer_closed_ || WaitFd(POLLIN, kRequestIdleMs) != Wait::kReady) {
        cut = true;
        break;
      }
      if (RecvSome(true) == Recv::kGone) {
        cut = true;
        break;
      }
    }
    // `total` may hold the announced size, which is more than has arrived.
    if (cut) total = input_.size();
    if (total == 0) return {};  // nothing arrived: no request to record
    std::string request = input_.substr(0, total);
    input_.erase(0, total);
    std::lock_guard lock(server_->mu_);
    // Reached by index each time: the vector may move its elements when another connection is
    // accepted.
    server_->connections_[index_].requests.push_back(request);
    ++server_->request_count_;
    // Connections whose client has already closed are taken out first, so the peak below does not
    // include them.
    server_->UncountClosedLocked();
    server_->peak_at_requests_ = std::max(server_->peak_at_requests_, server_->open_count_);
    server_->cv_.notify_all();
    return request;
  }

 private:
  // Sends everything or returns false with `broken_` set, which ends the script. Each retry offers
  // the unsent rest, as `data` shrinks only by what was taken.
  bool SendAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        int n = ssl_done_ ? -1 : SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        if (n > 0) {
          data.remove_prefix(static_cast<size_t>(n));
          continue;
        }
        // A finished session must not be called again; the made-up error matches neither wait
        // below and leads to the failure path.
        int err = ssl_done_ ? SSL_ERROR_SSL : SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_WANT_WRITE && WaitFd(POLLOUT, kSendStallMs) == Wait::kReady) continue;
        // A TLS write can depend on records from the client, so it may have to wait for input.
        if (err == SSL_ERROR_WANT_READ && WaitFd(POLLIN, kSendStallMs) == Wait::kReady) continue;
        ssl_done_ = true;
        MarkPeerClosed();
        broken_ = true;
        return false;
      }
      // MSG_NOSIGNAL turns a write to a client that has gone into EPIPE instead of a SIGPIPE that
      // would end the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The socket buffer is full. If the wait fails, the connection is broken but the client is
      // not recorded as closed, for it may merely have stopped reading.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (WaitFd(POLLOUT, kSendStallMs) == Wait::kReady) continue;
      } else {
        MarkPeerClosed();
      }
      broken_ = true;
      return false;
    }
    return true;
  }

  void SendStep(const Script::Step& step) {
    std::string_view data = step.bytes;
    if (step.piece == 0) {
      SendAll(data);
      return;
    }
    while (!data.empty()) {
      // Ten bytes in pieces of 4 go out as 4, 4 and 2, with a pause after the first two only.
      size_t k = std::min(step.piece, data.size());
      if (!SendAll(data.substr(0, k))) return;
      data.remove_prefix(k);
      if (!data.empty()) Sleep(step.ms);
      // Sleep() returns early on stop without saying so, hence the check.
      if (server_->Stopping()) return;
    }
  }

  void SendGeneratedStep(const Script::Step& step) {
    // A block of whole patterns, so that every send but the last starts the
    // pattern afresh.
    const std::string& pattern = step.bytes;
    // Filled to at least 256 KiB: a 3-byte pattern is repeated 87382 times, giving 262146 bytes.
    // Large sizes are thus sent without ever being held in memory whole.
    std::string block;
    while (block.size() < size_t{256} * 1024) block += pattern;
    uint64_t left = step.size;
    while (left > 0 && !server_->Stopping()) {
      // Compared as 64-bit values before the cast. With a 1-byte pattern, 600000 bytes go out as
      // 262144, 262144 and 75712.
      const size_t k = left < block.size() ? static_cast<size_t>(left) : block.size();
      if (!SendAll(std::string_view(block).substr(0, k))) return;
      left -= k;
    }
  }

  // Reads until the client closes, `max_ms` passes or the server stops.
  void Drain(int max_ms, bool keep) {
    // One deadline for the whole drain, unlike the per-wait bound of ReadRequest(): a client that
    // keeps sending cannot prolong it. With 0 or less nothing is read.
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(max_ms, 0));
    while (!peer_closed_) {
      int left = MsLeft(deadline);
      if (left == 0 || WaitFd(POLLIN, left) != Wait::kReady) return;
      if (RecvSome(keep) == Recv::kGone) return;
    }
  }

  // Whatever is readable right now, so a close sends FIN rather than RST.
  void DrainPending() {
    // The cap of 1024 rounds, 16 MiB at most, keeps a client that never stops sending from holding
    // up the close.
    for (int i = 0; i < 1024 && !peer_closed_; ++i) {
      if (ssl_) {
        // The kernel's queue is what turns a close into a reset.
        char buf[16384];
        // Reading past the session loses its records, which is fine only because CloseNotify() has
        // already ended the sending side. The socket does not block, so an empty queue returns at
        // once.
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
      } else if (RecvSome(false) != Recv::kData) {
        return;
      }
    }
  }

  // The server's side of the TLS handshake, bounded like a request read.
  bool Handshake() {
    for (;;) {
      int r = SSL_accept(ssl_);
      if (r == 1) {
        std::lock_guard lock(server_->mu_);
        // Whether the session was resumed is settled only once the handshake is complete.
        server_->connections_[index_].tls_resumed = SSL_session_reused(ssl_) == 1;
        return true;
      }
      int err = SSL_get_error(ssl_, r);
      // The socket does not block, so SSL_accept() says which direction it waits for; any other
      // error gives 0 and fails the handshake.
      short events = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (events == 0 || WaitFd(events, kRequestIdleMs) != Wait::kReady) {
        // Keeps CloseNotify() from calling SSL_shutdown() on a session whose handshake failed.
        ssl_done_ = true;
        broken_ = true;
        return false;
      }
    }
  }

  // Sends the close notification once, without waiting for the client's.
  void CloseNotify() {
    if (!ssl_ || ssl_done_ || fd_ < 0) return;
    (void)SSL_shutdown(ssl_);
    // Set whatever SSL_shutdown() returned. From here on SendAll() fails on this connection, while
    // RecvSome() can still read.
    ssl_done_ = true;
  }

  // Sets both the local flag, which ends further reading, and the record that tests see. It takes
  // `mu_`, so the caller must not hold it.
  void MarkPeerClosed() {
    if (peer_closed_) return;
    peer_closed_ = true;
    std::lock_guard lock(server_->mu_);
    server_->connections_[index_].peer_closed = true;
  }

  void CloseFd() {
    if (fd_ >= 0) {
      // Must come before close(): the kernel may give the same number to the next accepted socket,
      // and UncountClosedLocked() would then peek at the wrong connection.
      server_->ForgetSocket(index_);
      ::close(fd_);
    }
    fd_ = -1;
  }

  LoopbackServer* server_;
  // Becomes -1 once closed, which ends the script and makes a second CloseFd() harmless.
  int fd_;
  size_t index_;
  std::string input_;  // received, not yet part of a recorded request
  bool peer_closed_ = false;
  // Set by a failed send or handshake; the remaining steps are skipped.
  bool broken_ = false;
  SSL* ssl_;               // null for plain TCP
  bool ssl_done_ = false;  // closed or failed: no more records either way
};

// ---- server ----

LoopbackServer::LoopbackServer() { Start(); }

LoopbackServer::LoopbackServer(OnIpv6Loopback) { Start(true); }

bool LoopbackServer::Ipv6LoopbackAvailable() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // Binding is the real test: a host can offer IPv6 sockets and still have no ::1 address. Port 0
  // lets the kernel pick a free one.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Set in the initialiser because Start() launches the thread that reads it.
LoopbackServer::LoopbackServer(Concurrent) : concurrent_(true) { Start(); }

LoopbackServer::LoopbackServer(const TlsIdentity& tls) { LoadTls(tls); }

LoopbackServer::LoopbackServer(const TlsIdentity& tls, Concurrent) : concurrent_(true) { LoadTls(tls); }

void LoopbackServer::LoadTls(const TlsIdentity& tls) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("LoopbackServer: cannot load " + tls.cert_file + " / " + tls.key_file);
  }
  // Records leave as soon as their bytes are given, and a write that the
  // socket takes in part goes on from where it stopped.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_num_tickets(ctx, 2);  // TLS 1.3: records without data after the handshake
  if (tls.tls12_session_ids) {
    // With TLS 1.2 as the highest version and tickets off, a session can be resumed only by its
    // id.
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  }
  // Stored before Start(), whose thread reads it for each connection.
  tls_ = ctx;
  try {
    Start();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the context has to be freed here.
    SSL_CTX_free(ctx);
    throw;
  }
}

void LoopbackServer::Start(bool ipv6) {
  // Until SetDefault() is called, a connection without a script of its own is closed with no
  // answer.
  default_.Close();
  ipv6_ = ipv6;
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("LoopbackServer: pipe2: ") + std::strerror(errno));
  listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    // Copied first, since the close() calls below may change errno.
    std::string err = std::strerror(errno);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    throw std::runtime_error("LoopbackServer: socket: " + err);
  }
  // The port stays 0, so the kernel chooses a free one; getsockname() writes it back into the same
  // structure.
  sockaddr_storage addr{};
  socklen_t len;
  if (ipv6) {
    auto& a6 = reinterpret_cast<sockaddr_in6&>(addr);
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    len = sizeof a6;
  } else {
    auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof a4;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string err = std::strerror(errno);
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    throw std::runtime_error("LoopbackServer: bind/listen: " + err);
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                     : reinterpret_cast<sockaddr_in&>(addr).sin_port);
  // Started last, when nothing after it can throw: a thread still joinable when its object is
  // destroyed would end the process.
  thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mu_);
    // Stop needs two signals: this flag wakes the accept thread when it waits on `cv_`, the pipe
    // byte wakes whatever is in poll().
    stop_ = true;
    cv_.notify_all();
  }
  char c = 1;
  (void)!::write(wake_pipe_[1], &c, 1);
  {
    std::unique_lock lock(mu_);
    // join() has no time-out, so the bounded wait for `thread_done_` comes first.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kStopJoinMs), [this] { return thread_done_; })) {
      // Cannot happen unless a wait lost its stop check; better a loud end than a hung test run.
      std::fprintf(stderr, "LoopbackServer: server thread did not stop, aborting\n");
      std::abort();
    }
  }
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  // Freed after the join, when no connection uses it any more; for plain TCP it is null, which
  // SSL_CTX_free() accepts.
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

// Asks the pipe without waiting and without `mu_`, so it can be called with or without the lock
// held.
bool LoopbackServer::Stopping() const {
  pollfd fd{wake_pipe_[0], POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

std::string LoopbackServer::HostPort() const {
  return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

std::string LoopbackServer::Url(const std::string& path) const {
  if (tls_) return "https://localhost:" + std::to_string(port_) + path;
  return "http://" + HostPort() + path;
}

// Each queued script serves one connection, in order; once the queue is empty the default takes
// over.
void LoopbackServer::Play(Script s) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(s));
}

void LoopbackServer::SetDefault(Script s) {
  std::lock_guard lock(mu_);
  default_ = std::move(s);
}

void LoopbackServer::Route(std::string path, Script s) {
  // A route is picked by the path, which is known only after the request was read.
  if (!s.ReadsRequest()) throw std::logic_error("LoopbackServer::Route: the script must read the request");
  std::lock_guard lock(mu_);
  routes_.insert_or_assign(std::move(path), std::move(s));
}

void LoopbackServer::Choose(Chooser choose) {
  std::lock_guard lock(mu_);
  chooser_ = std::move(choose);
}

// `over` goes to a connection that brings the open count above `max`, itself included: with 2, the
// third one open gets it. The queue is left as it was.
void LoopbackServer::LimitOpen(size_t max, Script over) {
  std::lock_guard lock(mu_);
  limit_.emplace(max, std::move(over));
}

// Ordered by connection as accepted, then by request within each; this is not the order of arrival
// across connections.
std::vector<std::string> LoopbackServer::Requests() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : connections_) out.insert(out.end(), c.requests.begin(), c.requests.end());
  return out;
}

std::vector<LoopbackServer::Connection> LoopbackServer::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

size_t LoopbackServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return connections_.size();
}

size_t LoopbackServer::FinishedCount() const {
  std::lock_guard lock(mu_);
  return finished_count_;
}

size_t LoopbackServer::OpenConnections() const {
  std::lock_guard lock(mu_);
  return open_count_;
}

size_t LoopbackServer::PeakConnections() const {
  std::lock_guard lock(mu_);
  return peak_count_;
}

size_t LoopbackServer::PeakConnectionsAtRequests() const {
  std::lock_guard lock(mu_);
  return peak_at_requests_;
}

// False on time-out. Connections are never removed from the list, so a number once reached stays
// reached.
bool LoopbackServer::WaitForConnections(size_t n, int timeout_ms) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return connections_.size() >= n; });
}

bool LoopbackServer::WaitForRequests(size_t n, int timeout_ms) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return request_count_ >= n; });
}

// A connection counts as finished only after its socket has been closed, so the close has happened
// when this returns true.
bool LoopbackServer::WaitForFinished(size_t n, int timeout_ms) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return finished_count_ >= n; });
}

void LoopbackServer::Run() {
  // OpenSSL writes with write(2): a client that has gone must not raise
  // SIGPIPE; blocked on this thread only, the write then fails with EPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  for (;;) {
    if (concurrent_) {
      // Done in each round, so that finished threads do not pile up until the stop.
      ReapWorkers(false);
      std::unique_lock lock(mu_);
      // Every connection's wait ends on stop, so this one does too.
      cv_.wait(lock, [this] { return stop_ || open_count_ < kMaxConcurrent; });
      if (stop_) break;
    }
    fds[0].revents = fds[1].revents = 0;
    int r = ::poll(fds, 2, -1);  // the destructor's pipe write ends it
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    // Non-blocking, so that waiting happens in poll() calls that also watch the wake pipe.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;  // e.g. the client gave up before accept
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // pieces leave as pieces
    Accepted(fd);
  }
  // The workers use this object's pipe and tables, so they must all have ended before
  // `thread_done_` lets the destructor go on.
  ReapWorkers(true);
  std::lock_guard lock(mu_);
  thread_done_ = true;
  cv_.notify_all();
}

void LoopbackServer::Accepted(int fd) {
  size_t index;
  std::optional<Script> script;
  {
    std::lock_guard lock(mu_);
    index = connections_.size();
    connections_.emplace_back();
    // Clients that have closed are dropped from the count before the new one is added, so that one
    // following another does not raise the peak or hit the limit.
    UncountClosedLocked();
    counted_open_.push_back(true);
    open_fds_.push_back(fd);
    ++open_count_;
    peak_count_ = std::max(peak_count_, open_count_);
    if (limit_ && open_count_ > limit_->first) script = limit_->second;
    cv_.notify_all();
  }
  // Still empty after this when the request has to decide; Serve() then chooses later.
  if (!script) script = ScriptAtAccept();
  if (!concurrent_) {
    // The accept thread is busy until the script ends; further clients wait in the listen queue.
    Serve(fd, index, std::move(script));
    return;
  }
  Worker* worker;
  {
    std::lock_guard lock(mu_);
    // A list keeps its elements in place, so the pointer given to the thread stays valid while
    // others are added or spliced away.
    worker = &workers_.emplace_back();
  }
  // Started from this thread, it inherits the blocked SIGPIPE.
  worker->thread = std::thread([this, worker, fd, index, script = std::move(script)]() mutable {
    Serve(fd, index, std::move(script));
    std::lock_guard lock(mu_);
    worker->done = true;
  });
}

// Joins the workers that are done, or (on stop) every worker.
void LoopbackServer::ReapWorkers(bool all) {
  // Collected under the lock but joined without it: a worker needs `mu_` to finish, and joining
  // while holding it would deadlock.
  std::list<Worker> ended;
  {
    std::lock_guard lock(mu_);
    if (all) {
      ended.splice(ended.end(), workers_);
    } else {
      for (auto it = workers_.begin(); it != workers_.end();) {
        // Taken before the splice, after which `it` belongs to the other list.
        auto next = std::next(it);
        if (it->done) ended.splice(ended.end(), workers_, it);
        it = next;
      }
    }
  }
  for (auto& w : ended) w.thread.join();
}

std::optional<Script> LoopbackServer::ScriptAtAccept() {
  std::lock_guard lock(mu_);
  const Script& next = queue_.empty() ? default_ : queue_.front();
  // Only a look at the next script, which stays queued. One that does not read a request cannot
  // wait for a route or chooser, so it is taken at once.
  if ((!routes_.empty() || chooser_) && next.ReadsRequest()) return std::nullopt;
  return TakeQueued();
}

Script LoopbackServer::ScriptForRequest(const std::string& request) {
  Chooser choose;
  {
    std::lock_guard lock(mu_);
    // Copied so that it runs without `mu_` held and may itself call the server's methods.
    choose = chooser_;
  }
  if (choose)
    if (std::optional<Script> chosen = choose(request)) return std::move(*chosen);
  return ScriptForTarget(RequestTarget(request));
}

Script LoopbackServer::ScriptForTarget(const std::string& target) {
  std::lock_guard lock(mu_);
  auto route = routes_.find(target);
  // Returns a copy: a route serves any number of requests, while a queued script is used up.
  if (route != routes_.end()) return route->second;
  return TakeQueued();
}

// The caller must hold `mu_`.
Script LoopbackServer::TakeQueued() {
  if (queue_.empty()) return default_;
  Script s = std::move(queue_.front());
  queue_.pop_front();
  return s;
}

void LoopbackServer::Serve(int fd, size_t index, std::optional<Script> script) {
  {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
      if (ssl) SSL_set_fd(ssl, fd);
    }
    // Lives in the inner block so that its destructor closes the socket before the connection is
    // marked finished, and can take `mu_` to do so.
    Conn conn(this, fd, index, ssl);
    if (tls_ && !ssl) {
      // no session: the connection is closed unserved
    } else if (script) {
      conn.Play(*script);
    } else if (conn.Open()) {
      // In concurrent mode the queue may have moved on since the accept: a
      // NoRequestRead() script taken here plays after this read.
      const std::string request = conn.ReadRequest();
      // Not Play(), which would shake hands and read a request again.
      conn.PlaySteps(ScriptForRequest(request));
    }
  }
  std::lock_guard lock(mu_);
  connections_[index].finished = true;
  ++finished_count_;
  // The connection may have been uncounted already, by a script step or by the peek; the flag
  // keeps it from being subtracted twice.
  if (counted_open_[index]) --open_count_;
  counted_open_[index] = false;
  cv_.notify_all();
}

void LoopbackServer::ForgetSocket(size_t index) {
  // The lock makes close() wait for a peek in progress, which holds `mu_` throughout.
  std::lock_guard lock(mu_);
  open_fds_[index] = -1;
}

void LoopbackServer::UncountClosedLocked() {
  // TLS connections end with an alert before the end: the peek sees bytes
  // there, and their own thread uncounts them as before.
  for (size_t i = 0; i < open_fds_.size(); ++i) {
    if (!counted_open_[i] || open_fds_[i] < 0) continue;
    char c;
    // 0 means the client has sent its FIN and nothing is left unread. Waiting bytes or an open,
    // idle socket give another result, and MSG_PEEK leaves the bytes for the connection's own
    // thread.
    if (::recv(open_fds_[i], &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      counted_open_[i] = false;
      --open_count_;
    }
  }
}

// Changes the count only; the socket stays open and the script plays on.
void LoopbackServer::StopCountingAsOpen(size_t index) {
  std::lock_guard lock(mu_);
  if (counted_open_[index]) --open_count_;
  counted_open_[index] = false;
}

}  // namespace pixreel::test
