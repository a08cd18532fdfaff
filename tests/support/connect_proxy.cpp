/*
 * Accepts connections on a loopback port and serves them one after another on a single thread: it
 * reads a request head, then either refuses or connects to a port of this machine and copies bytes
 * both ways. The calling test and that thread share the refusal, the records and the finished
 * count, all under mu_. Every poll also watches the wake pipe. The destructor's byte is never read
 * from it, so it stays readable and ends each later wait too.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pixreel::test {

namespace {

constexpr int kReadIdleMs = 10'000;     // a client that stops sending its head
constexpr int kRelayIdleMs = 30'000;    // a tunnel where nothing moves
constexpr int kAfterRefusalMs = 5'000;  // how long to watch for bytes after a refusal
constexpr size_t kMaxHead = 64 * 1024;

// Every send is bounded: a client that stops reading must not hold the
// proxy's thread, and with it the destructor.
void BoundSends(int fd) {
  // The limit holds for each send call; when it runs out, send fails and SendAll returns false.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test process. A send may take only part of the data, so the loop goes on from there.
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool SendAll(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

// 127.0.0.1:port for a CONNECT target naming this machine; 0 for any
// other, which is never connected to.
uint16_t LoopbackPort(const std::string& target) {
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) return 0;
  std::string host = target.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return 0;
  long port = std::strtol(target.c_str() + colon + 1, nullptr, 10);
  // The range is checked before the cast, which would turn 70000 into 4464. Text without digits
  // gives 0 and is refused too.
  return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

// Returns a connected descriptor that the caller must close, or -1.
int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  BoundSends(fd);
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("ConnectProxy: pipe2: ") + std::strerror(errno));
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because the close calls below may change errno. The destructor does not run
    // when a constructor throws, so the descriptors are closed here.
    std::string err = std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    throw std::runtime_error("ConnectProxy: bind/listen: " + err);
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since Run uses the descriptors set up above.
  thread_ = std::thread([this] { Run(); });
}

ConnectProxy::~ConnectProxy() {
  // The descriptors are closed only after the join, so the thread never polls one that is gone or
  // reused.
  char c = 1;
  (void)!::write(wake_pipe_[1], &c, 1);
  // Every wait of the thread watches the wake pipe; the join is bounded by
  // the longest single step.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void ConnectProxy::Refuse(std::string response) {
  std::lock_guard lock(mu_);
  // Serve copies this when it starts on a connection, so one already being served keeps its old
  // behaviour. An empty string means tunnelling.
  refusal_ = std::move(response);
}

std::vector<ConnectProxy::Connection> ConnectProxy::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

bool ConnectProxy::WaitForFinished(size_t n, int timeout_ms) const {
  std::unique_lock lock(mu_);
  // Counts connections since construction, not since this call; false means the time ran out.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return finished_ >= n; });
}

void ConnectProxy::Run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake pipe is tested before accept, so stopping wins over a waiting client.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    BoundSends(fd);
    Serve(fd);
    ::close(fd);
    {
      std::lock_guard lock(mu_);
      // Counted after the close, so a waiter that sees the number knows the client's socket is
      // closed and its record complete.
      ++finished_;
    }
    cv_.notify_all();
  }
}

void ConnectProxy::Serve(int fd) {
  size_t index;
  std::string refusal;
  {
    std::lock_guard lock(mu_);
    index = connections_.size();
    // The record is added before anything is read, so a client that sends no full head still
    // appears, with an empty one.
    connections_.emplace_back();
    refusal = refusal_;
  }
  auto record = [&](auto&& change) {
    std::lock_guard lock(mu_);
    change(connections_[index]);
  };

  // The head, up to its empty line; bytes past it go into the tunnel.
  std::string in;
  size_t end = std::string::npos;
  // The size is tested before each read, so the buffer can reach 65,535 + 4,096 = 69,631 bytes.
  while (end == std::string::npos && in.size() < kMaxHead) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, kReadIdleMs) <= 0 || (fds[1].revents & POLLIN)) return;
    char buf[4096];
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) return;
    in.append(buf, static_cast<size_t>(k));
    // Searches all bytes so far, so an empty line split between two reads is still found.
    end = in.find("\r\n\r\n");
  }
  if (end == std::string::npos) return;
  const std::string head = in.substr(0, end + 4);
  const std::string rest = in.substr(end + 4);
  record([&](Connection& c) { c.head = head; });

  std::string target;
  // For "CONNECT localhost:8443 HTTP/1.1" the next space is at 22, and 22 - 8 = 14 characters give
  // "localhost:8443". Another method leaves the target empty, which yields port 0 and a refusal.
  if (head.rfind("CONNECT ", 0) == 0) target = head.substr(8, head.find(' ', 8) - 8);
  const uint16_t port = LoopbackPort(target);
  if (!refusal.empty() || port == 0) {
    if (!SendAll(fd, refusal.empty() ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n" : refusal))
      return;
    // What the client sends now went past a refusal; watch until it closes.
    std::string after = rest;
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, kAfterRefusalMs) <= 0 || (fds[1].revents & POLLIN)) break;
      char buf[4096];
      ssize_t k = ::recv(fd, buf, sizeof buf, 0);
      if (k <= 0) break;
      after.append(buf, static_cast<size_t>(k));
    }
    record([&](Connection& c) { c.after_answer = after; });
    return;
  }

  int upstream = ConnectLoopback(port);
  if (upstream < 0) {
    (void)SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // Recorded before the 200 goes out, so a client that has read the answer finds the flag set.
  record([&](Connection& c) { c.tunnelled = true; });
  // Bytes that came along with the head go to the target before the relay starts, which keeps the
  // client's order.
  if (SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && SendAll(upstream, rest))
    Relay(fd, upstream);
  ::close(upstream);
}

void ConnectProxy::Relay(int client, int target) {
  // Each direction ends with its sender's close, passed on as a half-close.
  bool open[2] = {true, true};
  // Direction 0 runs from client to target, direction 1 back.
  const int from[2] = {client, target};
  const int to[2] = {target, client};
  while (open[0] || open[1]) {
    // poll ignores an entry whose descriptor is -1, so a finished direction no longer wakes the
    // loop.
    pollfd fds[3] = {
        {open[0] ? from[0] : -1, POLLIN, 0}, {open[1] ? from[1] : -1, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 3, kRelayIdleMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (fds[2].revents & POLLIN)) return;
    for (int d = 0; d < 2; ++d) {
      // Any event leads to a read, not only POLLIN: after a hang-up or an error, recv gives 0 or
      // fails and the direction ends.
      if (!open[d] || fds[d].revents == 0) continue;
      char buf[16384];
      ssize_t k = ::recv(from[d], buf, sizeof buf, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        // Only this direction stops; the other still delivers what is under way, such as the rest
        // of a response.
        open[d] = false;
        ::shutdown(to[d], SHUT_WR);
        continue;
      }
      if (!SendAll(to[d], buf, static_cast<size_t>(k))) return;
    }
  }
}

}  // namespace pixreel::test
