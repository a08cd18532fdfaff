/*
 * Fetches over TLS from a local nginx and checks that bodies arrive unchanged and that bad
 * certificates, plain-text servers and proxies end in an error before any request is served. The
 * suite creates one set of certificates and names its CA in an environment variable; each test
 * then has its own document root, visitor and log. Tests write files under the root, call Serve
 * with a certificate name, and fetch through the visitor. The last test needs no server and checks
 * only how a URL sets port and security.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "engine/visitor.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using test::LogCapture;
using test::NginxServer;
using test::TempDir;
using test::TestPki;

// One set of certificates for the whole suite; its CA is the one the
// engine is told to trust, as a user with a private CA would.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Shared by all tests of the suite. If it fails, the variable stays unset and SetUp reports
    // the reason in each test.
    pki_ = new TestPki();
    if (pki_->Ok()) setenv("PIXREEL_CA_FILE", pki_->CaFile().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("PIXREEL_CA_FILE");
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pki_->Ok()) << pki_->Error(); }

  // Starts nginx over TLS with the named certificate.
  std::unique_ptr<NginxServer> Serve(const std::string& cert, const std::string& extra = "") {
    auto n = std::make_unique<NginxServer>(root_.Str(), pki_->NginxDirectives(cert) + " " + extra);
    n->SetListenOptions("ssl");
    std::string error;
    // EXPECT rather than ASSERT, because an ASSERT can return only from a void function.
    EXPECT_TRUE(n->Start(&error)) << error;
    return n;
  }
  std::string Url(const NginxServer& n, const std::string& path) {
    // The host name matters: it is what the certificate is checked against, so "localhost" must be
    // the name in the good one.
    return "https://localhost:" + std::to_string(n.Port()) + path;
  }
  std::string Fetch(const std::string& url) {
    visitor_.Reset();
    visitor_.Get(url);
    return visitor_.FBody->ToString();
  }

  static TestPki* pki_;
  TempDir root_;
  TVisitor visitor_;
  // Must stay below visitor_, which it is built from; members are constructed in the order they
  // are declared.
  LogCapture log_{visitor_};
};
TestPki* TlsTest::pki_ = nullptr;

TEST_F(TlsTest, FetchesExactBodiesPlainChunkedAndGzip) {
  std::mt19937 gen(7);
  std::string image(300000, '\0');
  for (auto& c : image) c = static_cast<char>(gen());
  std::string text;
  while (text.size() < 500000) text += "an index line of the gallery, over TLS\n";
  root_.Write("a.jpg", image);
  root_.Write("t.txt", text);
  // Only text/plain is compressed, so the image keeps its Content-Length, while the text is
  // compressed as it is sent and arrives chunked.
  auto nginx = Serve("localhost", "gzip on; gzip_types text/plain; gzip_min_length 1;");

  EXPECT_EQ(Fetch(Url(*nginx, "/a.jpg")), image);
  EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
  EXPECT_EQ(visitor_.FContentLength, static_cast<int64_t>(image.size()));

  EXPECT_EQ(Fetch(Url(*nginx, "/t.txt")), text);
  EXPECT_EQ(visitor_.FTransferEncoding, "chunked");
  // The stored value keeps the space that follows the colon.
  EXPECT_EQ(visitor_.FHeaders->Value("Content-Encoding"), " gzip");
  EXPECT_FALSE(visitor_.FHasError) << log_.Joined();
  // nginx logs a request after answering it, so the two lines may appear a little later than the
  // bodies.
  ASSERT_TRUE(nginx->WaitForAccessLogLines(2, 5000));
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
  root_.Write("a.jpg", "secret");
  for (const auto& c : cases) {
    auto nginx = Serve(c.cert);
    // A log for each case, so a reason reported for an earlier certificate cannot satisfy this
    // one.
    LogCapture log(visitor_);
    EXPECT_EQ(Fetch(Url(*nginx, "/a.jpg")), "") << c.cert;
    EXPECT_TRUE(visitor_.FHasError) << c.cert;
    EXPECT_TRUE(log.Contains(c.reason)) << c.cert << "\n" << log.Joined();
    EXPECT_FALSE(log.Contains("[Info] 连接成功.")) << c.cert;  // no exchange ran
    // Shows from the server's side that the client gave up during the handshake and sent no
    // request.
    EXPECT_TRUE(nginx->AccessLogLines().empty()) << c.cert;
  }
}

TEST_F(TlsTest, NeverFallsBackToPlainHttp) {
  // A plain HTTP server where TLS is expected: the handshake fails and the
  // server never sees a request line.
  test::LoopbackServer plain;
  // The server sends its answer without waiting for a request, so plain HTTP bytes arrive where
  // the client expects a handshake reply.
  plain.Play(test::Script().NoRequestRead().Send(test::HttpOk("plain")).Close());
  EXPECT_EQ(Fetch("https://localhost:" + std::to_string(plain.Port()) + "/x"), "");
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_TRUE(log_.Contains("[ERROR] TLS: handshake failed")) << log_.Joined();
  for (const auto& r : plain.Requests()) EXPECT_EQ(r.find("GET /x"), std::string::npos);
}

TEST_F(TlsTest, HttpsThroughAProxyIsRefused) {
  test::LoopbackServer proxy;
  visitor_.FProxy = {"127.0.0.1", proxy.Port(), true};
  Fetch("https://localhost/x");
  EXPECT_TRUE(visitor_.FHasError);
  EXPECT_TRUE(log_.Contains("[ERROR] HTTPS through a proxy is not supported."));
  // The refusal comes before connecting, so not even a CONNECT reaches the proxy.
  EXPECT_EQ(proxy.ConnectionCount(), 0u);
}

TEST(TlsPort, HttpsDefaultsTo443AndOtherProtocolsTo80) {
  const std::pair<const char*, int32_t> cases[] = {
      {"https://h/x", 443}, {"HTTPS://h/x", 443}, {"https://h:8443/x", 8443}, {"https://h:/x", 443},
      {"https://h?q", 443}, {"http://h/x", 80}, {"h/x", 80}, {"ftp://h/x", 80}, {"http://h:81/", 81},
  };
  // One visitor prepares every URL, so a port or secure flag left from the row before would show:
  // 8443 is followed by a URL that must go back to 443.
  TVisitor v;
  for (auto [url, port] : cases) {
    v.Prepare(url);
    EXPECT_EQ(v.FPort, port) << url;
    // The first five characters tell the schemes apart, "https" against "http:". A shorter URL
    // such as "h/x" is simply compared whole.
    EXPECT_EQ(v.FSecure, std::string_view(url).substr(0, 5) == "https" || std::string_view(url).substr(0, 5) == "HTTPS")
        << url;
  }
}

}  // namespace
}  // namespace pixreel
