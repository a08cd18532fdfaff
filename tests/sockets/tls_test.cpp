#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "engine/http/body_sink.h"
#include "engine/http/visitor.h"
#include "support/connect_proxy.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/receive_flag_cases.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

using test::LogCapture;
using test::NginxServer;
using test::TempDir;
using test::TestPki;

// One set of certificates for the whole suite; its CA is the one the
// engine is told to trust, as a user with a private CA would.
class TlsTest : public ::testing::Test {
 protected:
  // gtest runs this once before the first test of the suite and the teardown once after the last,
  // so pki_ is valid in every test body.
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // certificates.
    ASSERT_TRUE(pki_->Ok()) << pki_->Error();
    visitor_.FTlsTrust.FCaFile = pki_->CaFile();
  }

  // Starts nginx over TLS with the named certificate.
  std::unique_ptr<NginxServer> Serve(const std::string& cert, const std::string& extra = "") {
    auto n = std::make_unique<NginxServer>(root_.Str(), pki_->NginxDirectives(cert) + " " + extra);
    n->SetListenOptions("ssl");
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. The caller therefore gets a server object even when the start failed.
    EXPECT_TRUE(n->Start(&error)) << error;
    return n;
  }
  std::string Url(const NginxServer& n, const std::string& path) {
    return "https://localhost:" + std::to_string(n.Port()) + path;
  }
  // Runs one fetch on the shared visitor. Settings made before the call, such as FProxy or
  // FKeepAlive, still hold after Reset. The body is returned whether or not the fetch failed, so
  // callers check FHasError themselves.
  std::string Fetch(const std::string& url) {
    visitor_.Reset();
    visitor_.Get(url);
    return visitor_.FBody->ToString();
  }

  // The certificate of localhost, for a TLS loopback server.
  test::TlsIdentity Identity() const { return {pki_->Cert("localhost"), pki_->Key("localhost")}; }

  static TestPki* pki_;
  TempDir root_;
  TVisitor visitor_;
  // Declared after visitor_, which its initialiser takes; it is therefore also destroyed before
  // the visitor.
  LogCapture log_{visitor_};
};
TestPki* TlsTest::pki_ = nullptr;

TEST_F(TlsTest, FetchesExactBodiesPlainChunkedAndGzip) {
  // A fixed seed gives the same bytes on each run.
  std::mt19937 gen(7);
  std::string image(300000, '\0');
  for (auto& c : image) c = static_cast<char>(gen());
  std::string text;
  while (text.size() < 500000) text += "an index line of the gallery, over TLS\n";
  root_.Write("a.jpg", image);
  root_.Write("t.txt", text);
  // Only text/plain is listed for compression, so the image travels with its Content-Length. The
  // text is compressed while it is being sent, so its final length is unknown when the head goes
  // out and nginx uses chunks.
  auto nginx = Serve("localhost", "gzip on; gzip_types text/plain; gzip_min_length 1;");

  EXPECT_EQ(Fetch(Url(*nginx, "/a.jpg")), image);
  EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
  EXPECT_EQ(visitor_.FContentLength, static_cast<int64_t>(image.size()));

  EXPECT_EQ(Fetch(Url(*nginx, "/t.txt")), text);
  EXPECT_EQ(visitor_.FTransferEncoding, "chunked");
  // The stored value keeps the space that follows the colon in the header line.
  EXPECT_EQ(visitor_.FHeaders->Value("Content-Encoding"), " gzip");
  EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
  // nginx may write its log line after the client has the whole body, hence a wait for both lines.
  ASSERT_TRUE(nginx->WaitForAccessLogLines(2, 5000));
}

// Keeps what it is given, as a file would.
class TStringSink : public IBodySink {
 public:
  bool Begin() override {
    bytes.clear();
    return true;
  }
  bool Write(const uint8_t* Data, size_t Size) override {
    bytes.append(reinterpret_cast<const char*>(Data), Size);
    return true;
  }
  std::string bytes;
};

// Bodies of many records into a sink, whose large reads take the records
// straight from the session: byte for byte, to their end and no further,
// so the next response on the kept connection reads as it came.
TEST_F(TlsTest, LargeBodiesIntoASinkArriveByteForByteOnAKeptConnection) {
  const std::string body = test::RandomBytes(3 * 1024 * 1024 + 7, 29);
  std::string chunked;
  for (size_t at = 0; at < body.size(); at += 40000) {
    const std::string piece = body.substr(at, 40000);
    char line[20];
    std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
    chunked += line + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string response;
  };
  const Case cases[] = {
      {"Content-Length", test::HttpOk(body)},
      {"chunked", test::HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, chunked)},
  };
  visitor_.FKeepAlive = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackServer server(Identity());
    server.Play(test::Script().Send(c.response).ReadRequest().Send(test::HttpOk("after")).Close());
    TStringSink sink;
    visitor_.FBodySink = &sink;
    (void)Fetch(server.Url("/big"));
    EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
    EXPECT_TRUE(sink.bytes == body) << sink.bytes.size() << " bytes of " << body.size();
    (void)Fetch(server.Url("/after"));
    EXPECT_EQ(sink.bytes, "after");
    EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
    EXPECT_EQ(server.ConnectionCount(), 1u);
    visitor_.FBodySink = nullptr;
    visitor_.Disconnect();
  }
}

TEST_F(TlsTest, RefusesBadCertificatesWithTheirReasonBeforeAnyRequest) {
  struct Case {
    const char* cert;
    const char* reason;
  };
  const Case cases[] = {
      {"other-host", "[ERROR] TLS: host name mismatch"},
      {"unknown-ca", "[ERROR] TLS: untrusted certificate"},
      {"expired", "[ERROR] TLS: certificate expired"},
  };
  // The file exists, so a fetch that got past the certificate would return "secret" and not an
  // empty body.
  root_.Write("a.jpg", "secret");
  for (const auto& c : cases) {
    auto nginx = Serve(c.cert);
    // A capture for this case alone, so a reason logged by an earlier case cannot satisfy the
    // check.
    LogCapture log(visitor_);
    EXPECT_EQ(Fetch(Url(*nginx, "/a.jpg")), "") << c.cert;
    EXPECT_TRUE(visitor_.FHasError) << c.cert;
    EXPECT_THAT(log.Lines(), Contains(HasSubstr(c.reason))) << c.cert;
    // Each also passes on an empty list, but the Contains above has already shown that there are
    // lines.
    EXPECT_THAT(log.Lines(), Each(Not(HasSubstr("[Info] 连接成功.")))) << c.cert;  // no exchange ran
    EXPECT_TRUE(nginx->AccessLogLines().empty()) << c.cert;
  }
}

TEST_F(TlsTest, NeverFallsBackToPlainHttp) {
  // A plain HTTP server where TLS is expected: the handshake fails and the
  // server never sees a request line.
  test::LoopbackServer plain;
  // Without a request read the answer goes out at once, so the client finds plain HTTP bytes where
  // it expects the server's part of the handshake.
  plain.Play(test::Script().NoRequestRead().Send(test::HttpOk("plain")).Close());
  EXPECT_EQ(Fetch("https://localhost:" + std::to_string(plain.Port()) + "/x"), "");
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("[ERROR] TLS: handshake failed")));
  for (const auto& r : plain.Requests()) EXPECT_THAT(r, Not(HasSubstr("GET /x")));
}

TEST_F(TlsTest, ClosingSendsTheCloseNotification) {
  // A one-connection TLS server that answers with a length and then waits
  // for the client's close, to see how it ends.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one; getsockname then writes it back into this struct,
  // from which the URL is built.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening starts before the thread does, so the client can connect even if accept has not been
  // reached yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx, pki_->Cert("localhost").c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, pki_->Key("localhost").c_str(), SSL_FILETYPE_PEM), 1);
  // Written by the server thread and read only after the join, which orders the two accesses; no
  // lock is needed.
  bool notified = false;
  std::thread server([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    // Bounds each read on this socket to 10 seconds: a client that never closes ends in a failed
    // expectation and not in a join that hangs.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char buf[4096];
      (void)SSL_read(ssl, buf, sizeof buf);
      // The length matches the 4 bytes of "body", so the client can tell the end of the body
      // without a close from this side.
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      int n = SSL_read(ssl, buf, sizeof buf);
      // SSL_ERROR_ZERO_RETURN is reported only when the peer's close notification arrived. A bare
      // FIN or the time-out gives another code and leaves the flag false.
      notified = n <= 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
    }
    // SSL_set_fd does not hand over the descriptor, so it has to be closed separately after this.
    SSL_free(ssl);
    ::close(fd);
  });
  EXPECT_EQ(Fetch("https://localhost:" + std::to_string(ntohs(a.sin_port)) + "/"), "body");
  EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
  // The join must come before ctx is freed, as the thread still uses it.
  server.join();
  EXPECT_TRUE(notified);
  SSL_CTX_free(ctx);
  ::close(listener);
}

TEST_F(TlsTest, AnswerLaterThanTheReceiveTimeOutIsWaitedForOverTls) {
  // TLS 1.3 sends session tickets right after the handshake: records
  // without data, which are no answer. The answer comes after the receive
  // time-out but well within the exchange's wait, as over plain http.
  constexpr int kReceiveTimeoutMs = 100;
  // With 100 ms for the receive time-out, about six of them pass before the answer comes. The
  // plain http round runs the same timing for comparison.
  constexpr int kAnswerAfterMs = 600;
  for (bool tls : {false, true}) {
    auto server =
        tls ? std::make_unique<test::LoopbackServer>(Identity()) : std::make_unique<test::LoopbackServer>();
    server->Play(test::Script().Pause(kAnswerAfterMs).Send(test::HttpOk("late")).Close());
    LogCapture log(visitor_);
    visitor_.FReceiveTimeoutMs = kReceiveTimeoutMs;
    EXPECT_EQ(Fetch(server->Url("/late")), "late") << tls;
    EXPECT_FALSE(visitor_.FHasError) << tls << "\n" << log.Joined();
  }
}

TEST_F(TlsTest, ReceiveFlagsActOnTheDecryptedBytes) {
  // A named object, because the call below takes its address.
  const test::TlsIdentity identity = Identity();
  test::CheckReceiveFlags(&identity, pki_->CaFile());
}

TEST_F(TlsTest, ServerClosingRightAfterTheBodyLeavesItWhole) {
  // Closing a connection that the server has already closed may fail (a
  // reset, then ENOTCONN from shutdown): the body has arrived by then and
  // must stay, without a false length error. A race, so many rounds.
  struct Case {
    const char* name;
    bool tls;
    bool reset;
  };
  const Case cases[] = {
      {"https, close notification and FIN", true, false},
      {"https, reset", true, true},
      {"http, reset", false, true},
  };
  for (const auto& c : cases) {
    auto server =
        c.tls ? std::make_unique<test::LoopbackServer>(Identity()) : std::make_unique<test::LoopbackServer>();
    test::Script script = test::Script().Send(test::HttpOk("12345"));
    // The default script serves each connection that no queued script takes, so one call covers
    // all 100 rounds; a script given to Play would serve just one.
    server->SetDefault(c.reset ? script.Reset() : script.Close());
    int failures = 0;
    for (int round = 0; round < 100; ++round) {
      LogCapture log(visitor_);
      const bool whole = Fetch(server->Url("/x")) == "12345" && !visitor_.FHasError &&
                         !log.Contains(" ] Content-Length Error.");
      // Only the first bad round prints its log. If rounds 3 and 8 fail, round 3 is reported here
      // and the expectation after the loop gives the count, 2.
      if (!whole && failures++ == 0) ADD_FAILURE() << c.name << ", round " << round << "\n" << log.Joined();
    }
    EXPECT_EQ(failures, 0) << c.name;
  }
}

TEST_F(TlsTest, HttpsThroughAProxyGoesThroughConnectAndTheOriginGetsTheOriginForm) {
  test::ConnectProxy proxy;
  test::LoopbackServer origin(Identity());
  origin.Play(test::Script().Send(test::HttpOk("tunnelled")));
  visitor_.FProxy = {"127.0.0.1", proxy.Port(), true};
  EXPECT_EQ(Fetch(origin.Url("/x?q")), "tunnelled");
  EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
  const std::string authority = "localhost:" + std::to_string(origin.Port());
  // The proxy counts a connection as finished only after closing it, so the record read next no
  // longer changes.
  ASSERT_TRUE(proxy.WaitForFinished(1, 10000));
  const auto seen = proxy.Connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].tunnelled);
  EXPECT_THAT(seen[0].head,
              ::testing::StartsWith("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n"));
  const auto requests = origin.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Inside the tunnel the request line carries just path and query, without scheme or host.
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /x?q HTTP/1.1");
  // Unlike the CONNECT head, this Host header has no port.
  EXPECT_THAT(requests[0], HasSubstr("\r\nHost: localhost\r\n"));
  EXPECT_THAT(log_.Lines(),
              Contains(HasSubstr("[Info] 正在连接到代理服务器： 127.0.0.1:" + std::to_string(proxy.Port()))));
}

// --keep-alive over TLS: the session stays with its connection, direct or
// inside a CONNECT tunnel (one CONNECT for all requests); a server that
// closes an idle one (close notification, FIN) costs a new connection,
// not the fetch.
TEST_F(TlsTest, KeptConnectionKeepsItsTlsSessionDirectAndThroughATunnel) {
  visitor_.FKeepAlive = true;
  for (bool tunnel : {false, true}) {
    SCOPED_TRACE(tunnel ? "tunnel" : "direct");
    test::ConnectProxy proxy;
    test::LoopbackServer origin(Identity());
    // The first request is read without being asked for, so three answers need only two
    // ReadRequest steps.
    origin.Play(test::Script()
                    .Send(test::HttpOk("one"))
                    .ReadRequest()
                    .Send(test::HttpOk("two"))
                    .ReadRequest()
                    .Send(test::HttpOk("three"))
                    .Close());
    // Queued for the second connection, which the fourth fetch has to open.
    origin.Play(test::Script().Send(test::HttpOk("four")).WaitForClientClose(10000));
    visitor_.FProxy = tunnel ? TProxySettings{"127.0.0.1", proxy.Port(), true} : TProxySettings{};
    EXPECT_EQ(Fetch(origin.Url("/1")), "one");
    EXPECT_EQ(Fetch(origin.Url("/2")), "two");
    EXPECT_EQ(Fetch(origin.Url("/3")), "three");
    // Makes sure the server has closed the first connection before the fourth fetch, so that fetch
    // meets a closed connection each time.
    ASSERT_TRUE(origin.WaitForFinished(1, 10000));
    EXPECT_EQ(Fetch(origin.Url("/4")), "four");
    EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
    const auto connections = origin.Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].requests.size(), 3u);
    if (tunnel) {
      // The origin's second script waits for the client to close, so the proxy's second connection
      // cannot finish before this call.
      visitor_.Disconnect();
      ASSERT_TRUE(proxy.WaitForFinished(2, 10000));
      EXPECT_EQ(proxy.Connections().size(), 2u);
    }
    // Ends the kept connection while this round's proxy and origin still exist.
    visitor_.Disconnect();
  }
}

TEST_F(TlsTest, TunnelThatFailsSendsNoRequest) {
  test::LoopbackServer origin(Identity());
  test::LoopbackServer other_origin(test::TlsIdentity{pki_->Cert("other-host"), pki_->Key("other-host")});
  test::ConnectProxy tunnel;
  test::ConnectProxy refusing;
  refusing.Refuse("HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden");
  // A proxy that reads the CONNECT and closes; then one that sends bytes
  // of its own right after its 200.
  test::LoopbackServer scripted;
  // The two scripts are played in the order queued, so "no answer" must stay ahead of "bytes
  // before TLS" in the table below.
  scripted.Play(test::Script().Close());
  scripted.Play(test::Script().Send("HTTP/1.1 200 Connection established\r\n\r\nnot TLS").Close());
  struct Case {
    const char* name;
    uint16_t proxy;
    const test::LoopbackServer* target;
    const char* reason;
  };
  const Case cases[] = {
      {"refused", refusing.Port(), &origin, "[ERROR] Proxy refused CONNECT: HTTP/1.1 403 Forbidden"},
      {"no answer", scripted.Port(), &origin, "[ERROR] No answer from the proxy to CONNECT."},
      {"bytes before TLS", scripted.Port(), &origin,
       "[ERROR] TLS: handshake failed (bytes before the handshake)"},
      // The certificate is checked for the host of the URL, not the proxy.
      {"certificate of another host", tunnel.Port(), &other_origin, "[ERROR] TLS: host name mismatch"},
  };
  for (const auto& c : cases) {
    LogCapture log(visitor_);
    visitor_.FProxy = {"127.0.0.1", c.proxy, true};
    EXPECT_EQ(Fetch(c.target->Url("/x")), "") << c.name;
    EXPECT_TRUE(visitor_.FHasError) << c.name;
    EXPECT_THAT(log.Lines(), Contains(HasSubstr(c.reason))) << c.name << "\n" << log.Joined();
    EXPECT_THAT(log.Lines(), Each(Not(HasSubstr("GET /x")))) << c.name;
  }
  EXPECT_TRUE(origin.Requests().empty());
  // This origin was reached through the tunnel before its certificate was refused, so the check is
  // for the request line and not for an empty list.
  for (const auto& r : other_origin.Requests()) EXPECT_THAT(r, Not(HasSubstr("GET /x")));
  ASSERT_TRUE(refusing.WaitForFinished(1, 10000));
  // The bytes after a refusal are stored only when the connection ends, hence the wait above.
  EXPECT_EQ(refusing.Connections().at(0).after_answer, "");
}

TEST(TlsPort, HttpsDefaultsTo443AndOtherProtocolsTo80) {
  const std::pair<const char*, int32_t> cases[] = {
      {"https://h/x", 443},  {"HTTPS://h/x", 443}, {"https://h:8443/x", 8443},
      {"https://h:/x", 443}, {"https://h?q", 443}, {"http://h/x", 80},
      {"h/x", 80},           {"ftp://h/x", 80},    {"http://h:81/", 81},
  };
  TVisitor v;
  for (auto [url, port] : cases) {
    v.Prepare(url);
    EXPECT_EQ(v.FPort, port) << url;
    EXPECT_EQ(v.FSecure,
              std::string_view(url).substr(0, 5) == "https" || std::string_view(url).substr(0, 5) == "HTTPS")
        << url;
  }
}

}  // namespace
}  // namespace pixreel
