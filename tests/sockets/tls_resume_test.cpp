// Resumed TLS sessions: which later connection resumes a kept session, as
// the TLS loopback server sees it, and which must verify the certificate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    if (pki_->Ok()) setenv("PIXREEL_CA_FILE", pki_->CaFile().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("PIXREEL_CA_FILE");
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pki_->Ok()) << pki_->Error(); }

  static test::TlsIdentity Identity(bool tls12_session_ids = false) {
    return {pki_->Cert("localhost"), pki_->Key("localhost"), tls12_session_ids};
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
    LogCapture log(visitor);
    if (c.cache) visitor.FTlsSessions = std::make_shared<TTlsSessionCache>();
    if (c.through_proxy) visitor.FProxy = {"127.0.0.1", proxy.Port(), true};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Fetch(visitor, server->Url("/x"))) << log.Joined();
    ASSERT_TRUE(server->WaitForFinished(3, 10000));
    EXPECT_THAT(Resumed(*server), ElementsAreArray({false, c.cache, c.cache}));
  }
}

// Resuming skips the certificate check: a session made with one server
// must not stand in for it with another name, port or trust setting.
TEST_F(TlsResumeTest, AKeptSessionServesOnlyItsOwnHostPortAndCaFile) {
  struct Case {
    const char* name;
    bool other_port;
    const char* host;
    bool other_ca_file;
    bool resumed;
    bool fetched;  // the certificate checked, where the handshake is full
  };
  const Case cases[] = {
      {"the same host, port and CA file", false, "localhost", false, true, true},
      {"another port", true, "localhost", false, false, true},
      // The certificate names localhost only.
      {"another name of the same server", false, "127.0.0.1", false, false, false},
      {"another CA file", false, "localhost", true, false, true},
  };
  test::TempDir dir;
  const std::string ca_copy = dir.Str() + "/ca-copy.pem";
  std::filesystem::copy_file(pki_->CaFile(), ca_copy);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = Serve(Identity());
    auto second = Serve(Identity());
    TVisitor visitor;
    LogCapture log(visitor);
    visitor.FTlsSessions = std::make_shared<TTlsSessionCache>();
    ASSERT_TRUE(Fetch(visitor, first->Url("/x"))) << log.Joined();
    LoopbackServer& target = c.other_port ? *second : *first;
    if (c.other_ca_file) setenv("PIXREEL_CA_FILE", ca_copy.c_str(), 1);
    const bool fetched =
        Fetch(visitor, "https://" + std::string(c.host) + ":" + std::to_string(target.Port()) + "/x");
    setenv("PIXREEL_CA_FILE", pki_->CaFile().c_str(), 1);
    EXPECT_EQ(fetched, c.fetched) << log.Joined();
    if (!c.fetched) {
      EXPECT_TRUE(log.Contains("[ERROR] TLS: host name mismatch")) << log.Joined();
    }
    const size_t seen = c.other_port ? 1 : 2;
    ASSERT_TRUE(target.WaitForFinished(seen, 10000));
    const auto connections = target.Connections();
    ASSERT_EQ(connections.size(), seen);
    EXPECT_EQ(connections.back().tls_resumed, c.resumed);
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
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      TVisitor visitor;
      visitor.FTlsSessions = sessions;
      for (int i = 0; i < kFetches; ++i) fetched[static_cast<size_t>(w)] += Fetch(visitor, server.Url("/x"));
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_THAT(fetched, ::testing::Each(kFetches));
  ASSERT_TRUE(server.WaitForFinished(kWorkers * kFetches, 10000));
  const std::vector<bool> resumed = Resumed(server);
  // A worker's own first session is kept before its next connection: only
  // first connections may be full ones.
  EXPECT_GE(std::count(resumed.begin(), resumed.end(), true), kWorkers * (kFetches - 1));
}

}  // namespace
}  // namespace pixreel
