#pragma once
// A small HTTP proxy on 127.0.0.1 for tests that speaks only CONNECT: it
// accepts connections one after another on its own thread, records each
// head it was sent, and either opens a tunnel to a port of 127.0.0.1 or
// refuses with a fixed answer. It never connects anywhere but 127.0.0.1.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pixreel::test {

class ConnectProxy {
 public:
  // What the proxy saw on one connection, in accept order.
  struct Connection {
    std::string head;          // the request head as received, up to its empty line
    std::string after_answer;  // bytes the client sent once a refusal was sent
    bool tunnelled = false;    // a tunnel to the target was opened
  };

  ConnectProxy();   // listening when it returns; tunnels every CONNECT
  ~ConnectProxy();  // stops the thread, closes every socket
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // From now on every CONNECT is answered with this response (a status
  // line, headers and the empty line, and maybe a body) and no tunnel.
  void Refuse(std::string response);

  uint16_t Port() const { return port_; }
  std::vector<Connection> Connections() const;
  // Waits (bounded) until n connections are over.
  bool WaitForFinished(size_t n, int timeout_ms) const;

 private:
  void Run();
  void Serve(int fd);
  // Copies bytes both ways until one side closes, the proxy stops or
  // nothing moves for a while.
  void Relay(int client, int target);

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string refusal_;
  std::vector<Connection> connections_;
  size_t finished_ = 0;

  std::thread thread_;
};

}  // namespace pixreel::test
