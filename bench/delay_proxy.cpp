// A delaying TCP forwarder on 127.0.0.1, for timing the client as if the
// server were far away: each accepted connection is forwarded to a target
// port on 127.0.0.1, and the client's bytes are held before they go on --
// the first bytes of a new connection for the connection delay plus the
// request delay, and the first bytes of each later request (the client
// speaks again after the server has answered) for the request delay.
//
// Usage: delay_proxy --target PORT [--listen PORT] [--connect-delay MS]
//                    [--request-delay MS] [--max-connections N] [--lifetime S]
// Prints "listening PORT" once it accepts. Ends on SIGTERM or SIGINT, or
// after --lifetime seconds (default 900); at most --max-connections
// (default 256) connections are forwarded at a time, later ones wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct TOptions {
  int Target = 0;
  int Listen = 0;  // 0: any free port
  int ConnectDelayMs = 20;
  int RequestDelayMs = 20;
  int MaxConnections = 256;
  int LifetimeS = 900;
};

int g_stop_pipe[2] = {-1, -1};  // readable once a stop was asked for
// Connections being forwarded, each on its own (detached) threads.
std::mutex g_mu;
std::condition_variable g_cv;
int g_live = 0;

void OnSignal(int) {
  const char c = 1;
  // Nothing to do if it fails: the pipe already holds a byte.
  [[maybe_unused]] ssize_t n = write(g_stop_pipe[1], &c, 1);
}

bool Stopping() {
  pollfd p{g_stop_pipe[0], POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Waits until fd is ready for `events` or the stop pipe is readable; false
// on a stop or after timeout_ms (-1: no bound).
bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p[2] = {{fd, events, 0}, {g_stop_pipe[0], POLLIN, 0}};
  for (;;) {
    int r = poll(p, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p[1].revents & POLLIN)) return false;
    return true;
  }
}

// Sleeps ms unless a stop comes first; false on a stop.
bool Hold(int ms) {
  if (ms <= 0) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Rounded up: the hold is never shorter than asked.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p{g_stop_pipe[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return false;
  }
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, -1)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// One connection: the client's bytes go to the target with their holds, the
// target's bytes back at once, each direction on its own thread.
class TConnection {
 public:
  TConnection(int client, int target, const TOptions& options)
      : client_(client), target_(target), options_(options) {}
  ~TConnection() {
    close(client_);
    close(target_);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  void Run() {
    std::thread back([this] { Copy(target_, client_, false); });
    Copy(client_, target_, true);
    back.join();
  }

 private:
  void Copy(int from, int to, bool upstream) {
    char buf[64 * 1024];
    bool first = true;
    for (;;) {
      if (!WaitFor(from, POLLIN, -1)) break;
      ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) break;
      if (upstream) {
        // A new request: the first bytes, or the first since the answer.
        int hold = 0;
        if (first)
          hold = options_.ConnectDelayMs + options_.RequestDelayMs;
        else if (answered_.exchange(false))
          hold = options_.RequestDelayMs;
        first = false;
        if (!Hold(hold)) break;
      } else {
        answered_.store(true);
      }
      if (!SendAll(to, buf, static_cast<size_t>(n))) break;
    }
    // Passes the end on; a failure ends the other direction as well.
    shutdown(to, SHUT_WR);
    shutdown(from, SHUT_RD);
  }

  int client_;
  int target_;
  const TOptions& options_;
  std::atomic<bool> answered_{false};
};

int ConnectTarget(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SetUp(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool ParseInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseOptions(int argc, char** argv, TOptions& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    bool ok = name == "--target"            ? ParseInt(value, 1, 65535, o.Target)
              : name == "--listen"          ? ParseInt(value, 0, 65535, o.Listen)
              : name == "--connect-delay"   ? ParseInt(value, 0, 60000, o.ConnectDelayMs)
              : name == "--request-delay"   ? ParseInt(value, 0, 60000, o.RequestDelayMs)
              : name == "--max-connections" ? ParseInt(value, 1, 4096, o.MaxConnections)
              : name == "--lifetime"        ? ParseInt(value, 1, 86400, o.LifetimeS)
                                            : false;
    if (!ok) return false;
  }
  return argc % 2 == 1 && o.Target != 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: delay_proxy --target PORT [--listen PORT] [--connect-delay MS] [--request-delay MS]"
                 " [--max-connections N] [--lifetime S]\n");
    return 2;
  }
  if (pipe(g_stop_pipe) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(options.Listen));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 512) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("delay_proxy: listen");
    return 1;
  }
  std::printf("listening %d\n", ntohs(a.sin_port));
  std::fflush(stdout);

  const auto end_of_life = std::chrono::steady_clock::now() + std::chrono::seconds(options.LifetimeS);
  while (!Stopping()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_of_life - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    {
      // Bounded: a connection past the cap waits in the listen queue.
      std::unique_lock<std::mutex> lock(g_mu);
      g_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return g_live < options.MaxConnections; });
      if (g_live >= options.MaxConnections) continue;
    }
    if (!WaitFor(listener, POLLIN, static_cast<int>(std::min<long long>(left.count(), 1000)))) continue;
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    int target = ConnectTarget(options.Target);
    if (target < 0) {
      close(client);
      continue;
    }
    SetUp(client);
    SetUp(target);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      ++g_live;
    }
    std::thread([&options, client, target] {
      {
        TConnection c(client, target, options);
        c.Run();
      }
      std::lock_guard<std::mutex> lock(g_mu);
      --g_live;
      g_cv.notify_all();
    }).detach();
  }
  // The lifetime's end stops the connections as a signal does; each ends
  // within a poll once the pipe is readable.
  OnSignal(0);
  {
    std::unique_lock<std::mutex> lock(g_mu);
    g_cv.wait(lock, [] { return g_live == 0; });
  }
  close(listener);
  return 0;
}
