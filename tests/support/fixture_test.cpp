// Checks the test fixtures themselves with plain POSIX client sockets, so a
// fixture fault is not mistaken for an engine fault.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel::test {
namespace {

using ::testing::HasSubstr;

class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { Close(); }
  bool Connected() const { return connected_; }
  bool SendAll(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until EOF, error or 10 s of silence; returns the bytes, errno in *err (0 on EOF).
  std::string ReadAll(int* err = nullptr) {
    std::string out;
    int e = ETIMEDOUT;
    for (int i = 0; i < 100000; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      e = n == 0 ? 0 : errno;
      break;
    }
    if (err) *err = e;
    return out;
  }
  // Up to n bytes; fewer on EOF, error or 10 s of silence.
  std::string ReadExactly(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A Client, or a TLS session over one that trusts any certificate: the
// fixture is under test here, not certificate checks. Every read is bounded.
class Peer {
 public:
  Peer(uint16_t port, bool tls) : tcp_(port) {
    if (!tls || !tcp_.Connected()) return;
    timeval bound{10, 0};
    ::setsockopt(tcp_.Fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = ctx_ ? SSL_new(ctx_) : nullptr;
    shaken_ = ssl_ && SSL_set_fd(ssl_, tcp_.Fd()) == 1 && SSL_connect(ssl_) == 1;
  }
  ~Peer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool Ready() const { return tcp_.Connected() && (!ctx_ || shaken_); }
  bool SendAll(const std::string& s) {
    if (!ctx_) return tcp_.SendAll(s);
    return shaken_ && SSL_write(ssl_, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size());
  }
  std::string ReadExactly(size_t n) {
    if (!ctx_) return tcp_.ReadExactly(n);
    std::string out;
    char buf[4096];
    while (shaken_ && out.size() < n) {
      int got = SSL_read(ssl_, buf, static_cast<int>(std::min(sizeof buf, n - out.size())));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  Client tcp_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool shaken_ = false;
};

const std::string kGet = "GET /a/1.jpg HTTP/1.1\r\nHost: x\r\n\r\n";

std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

TEST(FixtureLoopback, RecordsRequestAndSendsInPieces) {
  LoopbackServer server;
  std::string body(1000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string response = HttpOk(body, {"Connection: close"});
  server.Play(Script().SendInPieces(response, 100, 2).Close());

  Client c(server.Port());
  ASSERT_TRUE(c.Connected());
  const std::string post = "POST /up HTTP/1.1\r\nHost: x\r\ncontent-LENGTH: 5\r\n\r\nhello";
  ASSERT_TRUE(c.SendAll(post));
  int err = -1;
  EXPECT_EQ(c.ReadAll(&err), response);
  EXPECT_EQ(err, 0);  // a clean FIN
  ASSERT_TRUE(server.WaitForFinished(1, 10000));
  ASSERT_EQ(server.Requests(), std::vector<std::string>{post});
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(FixtureLoopback, PiecesAreSeparatedByThePause) {
  LoopbackServer server;
  // The pause outlasts the test: the destructor has to cut it short.
  server.Play(Script().SendInPieces(std::string(300, 'p'), 100, 600000));
  Client c(server.Port());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.SendAll(kGet));
  EXPECT_EQ(c.ReadExactly(100), std::string(100, 'p'));
  char extra;
  EXPECT_EQ(::recv(c.Fd(), &extra, 1, MSG_DONTWAIT), -1);  // the second piece is still held back
}

TEST(FixtureLoopback, KeepAliveReadsTheNextRequest) {
  LoopbackServer server;
  server.Play(Script().Send(HttpOk("one")).ReadRequest().Send(HttpOk("two")));
  Client c(server.Port());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.SendAll(kGet + kGet));  // pipelined: the second waits in the buffer
  EXPECT_EQ(c.ReadAll(), HttpOk("one") + HttpOk("two"));
  ASSERT_TRUE(server.WaitForRequests(2, 10000));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{kGet, kGet}));
}

TEST(FixtureLoopback, ResetGivesConnectionReset) {
  LoopbackServer server;
  server.Play(Script().Reset());
  Client c(server.Port());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.SendAll(kGet));
  int err = -1;
  EXPECT_EQ(c.ReadAll(&err), "");
  EXPECT_EQ(err, ECONNRESET);
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
}

TEST(FixtureLoopback, StaySilentEndsWhenClientCloses) {
  LoopbackServer server;
  server.Play(Script().StaySilent(60000));
  Client c(server.Port());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.SendAll(kGet));
  ASSERT_TRUE(server.WaitForRequests(1, 10000));
  c.Close();
  // Far below the 60 s bound: it ended on the client's close.
  ASSERT_TRUE(server.WaitForFinished(1, 20000));
  EXPECT_TRUE(server.Connections().at(0).peer_closed);
}

TEST(FixtureLoopback, DestructorDoesNotWaitForSilentClient) {
  std::optional<Client> c;
  {
    LoopbackServer server;
    server.Play(Script().StaySilent(600000));
    c.emplace(server.Port());
    ASSERT_TRUE(c->Connected());
    ASSERT_TRUE(c->SendAll(kGet));
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
  }  // a stuck server thread makes the destructor abort, so getting here is the check
  int err = -1;
  EXPECT_EQ(c->ReadAll(&err), "");
  EXPECT_EQ(err, 0);  // the server closed its side
}

TEST(FixtureLoopbackConcurrent, FastPathIsAnsweredWhileSlowPathIsStillOpen) {
  TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "tcp");
    auto server =
        tls ? std::make_unique<LoopbackServer>(TlsIdentity{pki.Cert("localhost"), pki.Key("localhost")},
                                               LoopbackServer::Concurrent{})
            : std::make_unique<LoopbackServer>(LoopbackServer::Concurrent{});
    // /slow answers only after a second request, which its client sends once
    // /fast has been answered: an order of events, not a race with a pause.
    server->Route("/slow", Script().ReadRequest().Send(HttpOk("slow")));
    server->Route("/fast", Script().Send(HttpOk("fast")));
    Peer slow(server->Port(), tls);
    ASSERT_TRUE(slow.Ready());
    ASSERT_TRUE(slow.SendAll(Get("/slow")));
    ASSERT_TRUE(server->WaitForRequests(1, 10000));
    Peer fast(server->Port(), tls);
    ASSERT_TRUE(fast.Ready());
    ASSERT_TRUE(fast.SendAll(Get("/fast")));
    EXPECT_EQ(fast.ReadExactly(HttpOk("fast").size()), HttpOk("fast"));
    EXPECT_FALSE(server->Connections().at(0).finished);
    ASSERT_TRUE(slow.SendAll(Get("/slow")));
    EXPECT_EQ(slow.ReadExactly(HttpOk("slow").size()), HttpOk("slow"));
  }
}

TEST(FixtureLoopbackConcurrent, PeakCountsTheConnectionsOpenAtOnce) {
  LoopbackServer server{LoopbackServer::Concurrent{}};
  server.SetDefault(Script().WaitForClientClose(60000));
  std::deque<Client> clients;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(clients.emplace_back(server.Port()).Connected());
    ASSERT_TRUE(clients.back().SendAll(kGet));
  }
  ASSERT_TRUE(server.WaitForConnections(4, 10000));
  EXPECT_EQ(server.OpenConnections(), 4u);
  EXPECT_EQ(server.PeakConnections(), 4u);
  clients.clear();
  ASSERT_TRUE(server.WaitForFinished(4, 20000));
  // One more on its own: the peak stays, it is not the number accepted.
  ASSERT_TRUE(Client(server.Port()).SendAll(kGet));
  ASSERT_TRUE(server.WaitForFinished(5, 20000));
  EXPECT_EQ(server.OpenConnections(), 0u);
  EXPECT_EQ(server.PeakConnections(), 4u);
}

TEST(FixtureLoopback, RoutesByPathThenTheQueueThenTheDefault) {
  struct Case {
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"/r", "routed"},    {"/other", "queued"}, {"/r", "routed"},  // a route serves again
      {"/q?a=1", "query"}, {"/q", "default"},    {"/r/", "default"},
  };
  for (bool concurrent : {false, true}) {
    SCOPED_TRACE(concurrent ? "concurrent" : "serial");
    auto server = concurrent ? std::make_unique<LoopbackServer>(LoopbackServer::Concurrent{})
                             : std::make_unique<LoopbackServer>();
    EXPECT_THROW(server->Route("/r", Script().NoRequestRead().Send("x")), std::logic_error);
    server->Route("/r", Script().Send(HttpOk("routed")));
    server->Route("/q?a=1", Script().Send(HttpOk("query")));
    server->Play(Script().Send(HttpOk("queued")));
    server->SetDefault(Script().Send(HttpOk("default")));
    for (const auto& c : cases) {
      Client client(server->Port());
      ASSERT_TRUE(client.Connected());
      ASSERT_TRUE(client.SendAll(Get(c.target)));
      EXPECT_EQ(client.ReadAll(), HttpOk(c.body)) << c.target;
    }
    // Next in line without a request read: played at once, routes or not.
    server->Play(Script().NoRequestRead().Send("hello"));
    Client silent(server->Port());
    EXPECT_EQ(silent.ReadAll(), "hello");
    EXPECT_EQ(server->Requests().size(), std::size(cases));
  }
}

TEST(FixtureNginx, ServesExactBytesAndLogsRequest) {
  ASSERT_FALSE(NginxServer::Binary().empty())
      << "nginx is required for these tests (apt-get install nginx-light)";
  TempDir root;
  std::string content;
  for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7 % 256);  // includes NUL and CR/LF bytes
  root.Write("pics/0001.jpg", content);

  NginxServer nginx(root.Str());
  std::string error;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  Client c(nginx.Port());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(
      c.SendAll("GET /pics/0001.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: selftest\r\n"
                "Connection: close\r\n\r\n"));
  std::string response = c.ReadAll();
  c.Close();  // nginx may log only once the client has gone (lingering close)
  size_t head_end = response.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << response.substr(0, 200);
  std::string head = response.substr(0, head_end);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_THAT(head, HasSubstr("Content-Type: image/jpeg"));
  EXPECT_EQ(response.substr(head_end + 4), content);

  ASSERT_TRUE(nginx.WaitForAccessLogLines(1, 10000)) << nginx.ErrorLog();
  auto lines = nginx.AccessLogLines();
  ASSERT_EQ(lines.size(), 1u) << nginx.AccessLog();  // the readiness probe is not logged
  EXPECT_THAT(lines[0], HasSubstr("\"GET /pics/0001.jpg HTTP/1.1\" 200 70000"));
  EXPECT_THAT(lines[0], HasSubstr("\"selftest\""));
}

}  // namespace
}  // namespace pixreel::test
