// Resumed TLS sessions: which later connection resumes a kept session, as
// the TLS loopback server sees it, and which must verify the certificate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "engine/http/visitor.h"
#include "sockets/tls_session_cache.h"
#include "support/connect_proxy.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using test::LogCapture;
using test::LoopbackServer;
using test::Script;
using test::TestPki;
using ::testing::ElementsAreArray;

class TlsResumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pki_->Ok()) << pki_->Error(); }

  static test::TlsIdentity Identity(bool tls12_session_ids = false, const std::string& cert = "localhost") {
    return {pki_->Cert(cert), pki_->Key(cert), tls12_session_ids};
  }
  // The suite's CA trusted, every check made.
  static TTlsTrust Checked() {
    TTlsTrust trust;
    trust.FCaFile = pki_->CaFile();
    return trust;
  }
  // A server answering every connection with one small body.
  static std::unique_ptr<LoopbackServer> Serve(const test::TlsIdentity& identity) {
    auto server = std::make_unique<LoopbackServer>(identity);
    server->SetDefault(Script().Send(test::HttpOk("body")).Close());
    return server;
  }
  static std::vector<bool> Resumed(const LoopbackServer& server) {
    std::vector<bool> resumed;
    for (const auto& c : server.Connections()) resumed.push_back(c.tls_resumed);
    return resumed;
  }
  // One fetch; true when it brought the body without an error.
  static bool Fetch(TVisitor& visitor, const std::string& url) {
    visitor.Reset();
    visitor.Get(url);
    return !visitor.FHasError && visitor.FBody->ToString() == "body";
  }

  static TestPki* pki_;
};
TestPki* TlsResumeTest::pki_ = nullptr;

TEST_F(TlsResumeTest, LaterConnectionsToTheSameServerResumeTheFirstOnesSession) {
  struct Case {
    const char* name;
    bool tls12_session_ids;
    bool through_proxy;
    bool cache;
  };
  const Case cases[] = {
      {"TLS 1.3 tickets", false, false, true},
      {"TLS 1.2 session IDs", true, false, true},
      {"TLS 1.3 inside a CONNECT tunnel", false, true, true},
      {"no cache: every handshake full", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Serve(Identity(c.tls12_session_ids));
    test::ConnectProxy proxy;
    TVisitor visitor;
    visitor.FTlsTrust = Checked();
    LogCapture log(visitor);
    if (c.cache) visitor.FTlsSessions = std::make_shared<TTlsSessionCache>();
    if (c.through_proxy) visitor.FProxy = {"127.0.0.1", proxy.Port(), true};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Fetch(visitor, server->Url("/x"))) << log.Joined();
    ASSERT_TRUE(server->WaitForFinished(3, 10000));
    EXPECT_THAT(Resumed(*server), ElementsAreArray({false, c.cache, c.cache}));
  }
}

// Resuming skips the certificate check: a session made with one server
// must not stand in for it with another name, port or trust setting. One
// made without checks, least of all, for a checked connection.
TEST_F(TlsResumeTest, AKeptSessionServesOnlyItsOwnHostPortAndTrustSetting) {
  enum class TTrust { Checked, OtherCaFile, Insecure };
  struct Case {
    const char* name;
    const char* cert;  // both servers'
    TTrust first;
    bool other_port;
    const char* host;
    TTrust second;
    bool resumed;
    const char* failure;  // of the second fetch, whose handshake is then full; null: it is fetched
  };
  const Case cases[] = {
      {"the same host, port and CA file", "localhost", TTrust::Checked, false, "localhost", TTrust::Checked,
       true, nullptr},
      {"another port", "localhost", TTrust::Checked, true, "localhost", TTrust::Checked, false, nullptr},
      // The certificate names localhost only.
      {"another name of the same server", "localhost", TTrust::Checked, false, "127.0.0.1", TTrust::Checked,
       false, "[ERROR] TLS: host name mismatch"},
      {"another CA file", "localhost", TTrust::Checked, false, "localhost", TTrust::OtherCaFile, false,
       nullptr},
      {"checked, then insecure", "localhost", TTrust::Checked, false, "localhost", TTrust::Insecure, false,
       nullptr},
      {"insecure, then checked", "localhost", TTrust::Insecure, false, "localhost", TTrust::Checked, false,
       nullptr},
      // Resumed, the checked fetch would take the unknown CA's server.
      {"insecure with an unknown CA, then checked", "unknown-ca", TTrust::Insecure, false, "localhost",
       TTrust::Checked, false, "[ERROR] TLS: untrusted certificate"},
  };
  test::TempDir dir;
  const std::string ca_copy = dir.Str() + "/ca-copy.pem";
  std::filesystem::copy_file(pki_->CaFile(), ca_copy);
  auto trust = [&](TTrust t) {
    TTlsTrust setting = Checked();
    if (t == TTrust::OtherCaFile) setting.FCaFile = ca_copy;
    setting.FInsecure = t == TTrust::Insecure;
    return setting;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = Serve(Identity(false, c.cert));
    auto second = Serve(Identity(false, c.cert));
    TVisitor visitor;
    LogCapture log(visitor);
    visitor.FTlsSessions = std::make_shared<TTlsSessionCache>();
    visitor.FTlsTrust = trust(c.first);
    ASSERT_TRUE(Fetch(visitor, first->Url("/x"))) << log.Joined();
    LoopbackServer& target = c.other_port ? *second : *first;
    visitor.FTlsTrust = trust(c.second);
    const bool fetched =
        Fetch(visitor, "https://" + std::string(c.host) + ":" + std::to_string(target.Port()) + "/x");
    EXPECT_EQ(fetched, c.failure == nullptr) << log.Joined();
    if (c.failure) {
      EXPECT_TRUE(log.Contains(c.failure)) << log.Joined();
    }
    const size_t seen = c.other_port ? 1 : 2;
    ASSERT_TRUE(target.WaitForFinished(seen, 10000));
    const auto connections = target.Connections();
    ASSERT_EQ(connections.size(), seen);
    EXPECT_EQ(connections.back().tls_resumed, c.resumed);
  }
}

// The cache alone: a session kept under one trust setting is not handed
// out under another for the same host and port.
TEST(TlsSessionCacheTest, ASessionIsTakenOnlyUnderTheTrustSettingItWasKeptUnder) {
  TTlsTrust checked;
  checked.FCaFile = "ca.pem";
  TTlsTrust insecure = checked;
  insecure.FInsecure = true;
  TTlsTrust with_path = checked;
  with_path.FCaPath = "certs";
  struct Case {
    const char* name;
    TTlsTrust kept, asked;
    bool taken;
  };
  const Case cases[] = {
      {"the same setting", checked, checked, true},
      {"kept insecure, asked checked", insecure, checked, false},
      {"kept checked, asked insecure", checked, insecure, false},
      {"another CA folder", checked, with_path, false},
      {"insecure both times", insecure, insecure, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTlsSessionCache cache;
    SSL_SESSION* session = SSL_SESSION_new();
    ASSERT_NE(session, nullptr);
    const unsigned char id[] = {1, 2, 3, 4};
    ASSERT_EQ(SSL_SESSION_set1_id(session, id, sizeof id), 1);
    (void)SSL_SESSION_set_time(session, static_cast<long>(std::time(nullptr)));
    (void)SSL_SESSION_set_timeout(session, 300);
    cache.Put(TTlsSessionCache::PeerKey("localhost", "443", c.kept), session);
    SSL_SESSION* taken = cache.Take(TTlsSessionCache::PeerKey("localhost", "443", c.asked));
    EXPECT_EQ(taken != nullptr, c.taken);
    if (taken) SSL_SESSION_free(taken);
  }
}

// Under ThreadSanitizer too: workers of a run share one cache.
TEST_F(TlsResumeTest, WorkersSharingOneCacheEachResumeAfterTheirFirstConnection) {
  constexpr int kWorkers = 6;
  constexpr int kFetches = 5;
  LoopbackServer server(Identity(), LoopbackServer::Concurrent{});
  server.SetDefault(Script().Send(test::HttpOk("body")).Close());
  const auto sessions = std::make_shared<TTlsSessionCache>();
  std::vector<int> fetched(kWorkers, 0);
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      TVisitor visitor;
      visitor.FTlsTrust = Checked();
      visitor.FTlsSessions = sessions;
      for (int i = 0; i < kFetches; ++i) fetched[static_cast<size_t>(w)] += Fetch(visitor, server.Url("/x"));
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_THAT(fetched, ::testing::Each(kFetches));
  ASSERT_TRUE(server.WaitForFinished(size_t{kWorkers} * kFetches, 10000));
  const std::vector<bool> resumed = Resumed(server);
  // A worker's own first session is kept before its next connection: only
  // first connections may be full ones.
  EXPECT_GE(std::count(resumed.begin(), resumed.end(), true), kWorkers * (kFetches - 1));
}

// Connections started at once before any session is kept: one makes the
// full handshake, the others wait for its session and resume it.
TEST_F(TlsResumeTest, ParallelFirstConnectionsMakeOneFullHandshakeAndResumeIt) {
  constexpr int kWorkers = 8;
  for (bool tls12_session_ids : {false, true}) {
    SCOPED_TRACE(tls12_session_ids ? "TLS 1.2 session IDs" : "TLS 1.3 tickets");
    LoopbackServer server(Identity(tls12_session_ids), LoopbackServer::Concurrent{});
    server.SetDefault(Script().Send(test::HttpOk("body")).Close());
    const auto sessions = std::make_shared<TTlsSessionCache>();
    std::latch start(kWorkers);
    std::vector<int> fetched(kWorkers, 0);
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        TVisitor visitor;
        visitor.FTlsTrust = Checked();
        visitor.FTlsSessions = sessions;
        start.arrive_and_wait();
        fetched[static_cast<size_t>(w)] = Fetch(visitor, server.Url("/x"));
      });
    }
    for (auto& t : workers) t.join();
    EXPECT_THAT(fetched, ::testing::Each(1));
    ASSERT_TRUE(server.WaitForFinished(kWorkers, 10000));
    const std::vector<bool> resumed = Resumed(server);
    EXPECT_EQ(std::count(resumed.begin(), resumed.end(), false), 1);
  }
}

}  // namespace
}  // namespace pixreel
