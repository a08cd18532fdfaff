// Visitors over HTTP/2: their streams on the run's shared connections
// against a scripted h2 server (tests/support/h2_server.py), well-behaved
// and hostile, and the same visitors without HTTP/2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/http/h2_pool.h"
#include "engine/http/rate_limit.h"
#include "engine/http/visitor.h"
#include "sockets/tls_session_cache.h"
#include "support/h2_server.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using test::H2Server;
using test::TestPki;

class H2Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pki_->Ok()) << pki_->Error(); }

  // A visitor of the suite's trust on Pool (null: HTTP/1.1 only).
  static std::unique_ptr<TVisitor> Visitor(std::shared_ptr<TH2Pool> Pool,
                                           std::shared_ptr<TRoom> Jar = nullptr) {
    auto visitor = std::make_unique<TVisitor>();
    visitor->FTlsTrust.FCaFile = pki_->CaFile();
    visitor->FHttp2 = std::move(Pool);
    if (Jar) visitor->FCookieJar = std::move(Jar);
    return visitor;
  }
  static std::string Get(TVisitor& visitor, const std::string& url) {
    visitor.Reset();
    visitor.Fetch(url);
    return visitor.FHasError ? "error" : visitor.FBody->ToString();
  }
  // Workers visitors at once, each fetching Each URLs "/w<worker>-<n>": every
  // one must bring its own body. Limit: the visitors' one rate limit.
  static void Series(const H2Server& server, const std::shared_ptr<TH2Pool>& pool, int workers, int each,
                     const std::shared_ptr<TRateLimit>& limit = nullptr) {
    auto jar = std::make_shared<TRoom>();
    std::vector<std::unique_ptr<TVisitor>> visitors;
    visitors.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) {
      visitors.push_back(Visitor(pool, jar));
      visitors.back()->FRateLimit = limit;
    }
    std::vector<std::vector<std::string>> got(static_cast<size_t>(workers));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w)
      threads.emplace_back([&, w] {
        for (int n = 0; n < each; ++n)
          got[static_cast<size_t>(w)].push_back(
              Get(*visitors[static_cast<size_t>(w)],
                  server.Url("/w" + std::to_string(w) + "-" + std::to_string(n))));
      });
    for (auto& t : threads) t.join();
    for (int w = 0; w < workers; ++w)
      for (int n = 0; n < each; ++n)
        EXPECT_EQ(got[static_cast<size_t>(w)][static_cast<size_t>(n)],
                  "body of /w" + std::to_string(w) + "-" + std::to_string(n));
  }

  static TestPki* pki_;
};
TestPki* H2Test::pki_ = nullptr;

TEST_F(H2Test, ASeriesOfManyWorkersGoesAsStreamsOnOneConnection) {
  struct Case {
    const char* mode;
    int max_connections;  // the open connections, read back at the end
    bool one;             // exactly one connection was made
  };
  // A server that runs one stream at a time still takes them all in turn.
  for (const Case c : {Case{"plain", 1, true}, Case{"streams1", 1, true}, Case{"goaway", 1, false}}) {
    SCOPED_TRACE(c.mode);
    H2Server server(*pki_, c.mode);
    ASSERT_GT(server.Port(), 0);
    auto pool = std::make_shared<TH2Pool>(c.max_connections);
    Series(server, pool, 6, 4);
    auto visitor = Visitor(pool);
    const std::string connections = Get(*visitor, server.Url("/connections"));
    // GOAWAY after every second answer: the URLs past it went to new
    // connections, and none failed.
    if (c.one)
      EXPECT_EQ(connections, "1");
    else
      EXPECT_GE(std::atoi(connections.c_str()), 12) << connections;
    EXPECT_EQ(visitor->FStatusLine, "HTTP/2 200");
  }
}

// --limit-rate over HTTP/2: the streams of several visitors on one
// connection book their bodies on the one limit, in pieces of at most an
// eighth of a second's bytes as HTTP/1.1's reads are. The limit's clock
// moves only by the waits it asks for: where it ends is the bytes at the
// rate, whatever the threads did.
TEST_F(H2Test, TheRateLimitTakesEveryStreamsBytesInEighths) {
  struct Clock {
    std::mutex mu;
    TRateClock::TTime start = std::chrono::steady_clock::now();
    TRateClock::TTime now = start;
    int waits = 0;
  } clock;
  constexpr int64_t kRate = 64;  // 8 bytes an eighth of a second
  constexpr int kWorkers = 3;
  constexpr int kEach = 2;
  H2Server server(*pki_, "plain");
  ASSERT_GT(server.Port(), 0);
  auto limit =
      std::make_shared<TRateLimit>(kRate, TRateClock{.Now =
                                                         [&clock] {
                                                           std::lock_guard<std::mutex> lock(clock.mu);
                                                           return clock.now;
                                                         },
                                                     .SleepUntil =
                                                         [&clock](TRateClock::TTime Until) {
                                                           std::lock_guard<std::mutex> lock(clock.mu);
                                                           ++clock.waits;
                                                           clock.now = std::max(clock.now, Until);
                                                         }});
  Series(server, std::make_shared<TH2Pool>(1), kWorkers, kEach, limit);
  size_t bytes = 0;
  int pieces = 0;
  for (int w = 0; w < kWorkers; ++w)
    for (int n = 0; n < kEach; ++n) {
      const size_t size = ("body of /w" + std::to_string(w) + "-" + std::to_string(n)).size();
      bytes += size;
      pieces += static_cast<int>((size + 7) / 8);
    }
  std::lock_guard<std::mutex> lock(clock.mu);
  EXPECT_NEAR(std::chrono::duration<double>(clock.now - clock.start).count(),
              static_cast<double>(bytes) / static_cast<double>(kRate), 1e-6);
  EXPECT_GE(clock.waits, pieces);
}

TEST_F(H2Test, TheHeadCarriesTheRequestLinesAsHttp2HasThem) {
  H2Server server(*pki_, "plain");
  ASSERT_GT(server.Port(), 0);
  auto visitor = Visitor(std::make_shared<TH2Pool>(1));
  visitor->FExtraHeaders = {"X-Extra: one"};
  visitor->FReferer = "https://ref.example/";
  const std::string head = Get(*visitor, server.Url("/echo"));
  const std::string authority = ":authority: localhost:" + std::to_string(server.Port()) + "\n";
  EXPECT_TRUE(head.starts_with(":method: GET\n:scheme: https\n" + authority + ":path: /echo\n")) << head;
  for (const char* line : {"x-extra: one\n", "referer: https://ref.example/\n", "accept: */*\n",
                           "accept-encoding: gzip\n", "user-agent: "})
    EXPECT_NE(head.find(line), std::string::npos) << line << " in " << head;
  // HTTP/1.1's "Connection: Close" and Host are no HTTP/2 fields.
  for (const char* name : {"connection", "\nhost:", "Accept"})
    EXPECT_EQ(head.find(name), std::string::npos) << name;
}

TEST_F(H2Test, CookiesSetOverHttp2GoWithTheNextRequest) {
  H2Server server(*pki_, "plain");
  ASSERT_GT(server.Port(), 0);
  auto visitor = Visitor(std::make_shared<TH2Pool>(1));
  EXPECT_EQ(Get(*visitor, server.Url("/cookie")), "set");
  EXPECT_NE(Get(*visitor, server.Url("/echo")).find("cookie: h2c=yes\n"), std::string::npos);
}

TEST_F(H2Test, AFaultyStreamFailsItsFetchAndTheConnectionGoesOn) {
  struct Case {
    const char* path;
    TBodyEnd body;
  };
  H2Server server(*pki_, "plain");
  ASSERT_GT(server.Port(), 0);
  auto pool = std::make_shared<TH2Pool>(1);
  auto visitor = Visitor(pool);
  for (const Case c : {Case{"/rst", TBodyEnd::SocketError}, Case{"/bomb", TBodyEnd::HeadTooLarge},
                       Case{"/short", TBodyEnd::Short}, Case{"/push", TBodyEnd::SocketError}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Get(*visitor, server.Url(c.path)), "error");
    EXPECT_EQ(visitor->FResponse.Body, c.body);
    if (c.body == TBodyEnd::SocketError) {
      EXPECT_EQ(visitor->FResponse.Transport, TTransportFailure::Reset);
    }
    EXPECT_EQ(Get(*visitor, server.Url("/after")), "body of /after");
  }
  // A push promised against the client's SETTINGS ends its connection, and
  // the one try more that comes with it.
  EXPECT_EQ(Get(*visitor, server.Url("/connections")), "3");
}

TEST_F(H2Test, AConnectionThatDiesIsTriedAgainOnceAndASilentStreamIsCut) {
  H2Server server(*pki_, "plain");
  ASSERT_GT(server.Port(), 0);
  auto visitor = Visitor(std::make_shared<TH2Pool>(1));
  EXPECT_EQ(Get(*visitor, server.Url("/die")), "error");
  EXPECT_EQ(visitor->FResponse.Body, TBodyEnd::SocketError);
  // The bound lowered as the tests of HTTP/1.1 lower it: no timing is read.
  visitor->FReceiveTimeoutMs = 200;
  EXPECT_EQ(Get(*visitor, server.Url("/silent")), "error");
  EXPECT_EQ(visitor->FResponse.Transport, TTransportFailure::Socket);
  EXPECT_EQ(visitor->FResponse.SocketError, EAGAIN);
  // Two connections for /die, a third for the rest.
  EXPECT_EQ(Get(*visitor, server.Url("/connections")), "3");
}

TEST_F(H2Test, SessionsMadeWithTheOfferAreKeptApartFromThoseWithout) {
  H2Server server(*pki_, "plain");
  ASSERT_GT(server.Port(), 0);
  auto sessions = std::make_shared<TTlsSessionCache>();
  TTlsTrust trust;
  trust.FCaFile = pki_->CaFile();
  const std::string peer = TTlsSessionCache::PeerKey("localhost", std::to_string(server.Port()), trust);
  auto h2 = Visitor(std::make_shared<TH2Pool>(1));
  h2->FTlsSessions = sessions;
  EXPECT_EQ(Get(*h2, server.Url("/a")), "body of /a");
  EXPECT_EQ(Get(*h2, server.Url("/b")), "body of /b");
  EXPECT_EQ(sessions->Count(peer), 0U);
  EXPECT_GT(sessions->Count(peer + "\nh2"), 0U);
  auto http1 = Visitor(nullptr);
  http1->FTlsSessions = sessions;
  EXPECT_EQ(Get(*http1, server.Url("/c")), "body of /c");
  EXPECT_EQ(http1->FStatusLine, "HTTP/1.1 200 OK");
  EXPECT_GT(sessions->Count(peer), 0U);
}

TEST_F(H2Test, AServerThatPicksHttp11OrNoPoolGivesHttp11) {
  struct Case {
    const char* mode;
    bool pool;
  };
  for (const Case c : {Case{"http1", true}, Case{"plain", false}}) {
    SCOPED_TRACE(c.mode);
    H2Server server(*pki_, c.mode);
    ASSERT_GT(server.Port(), 0);
    auto pool = c.pool ? std::make_shared<TH2Pool>(1) : nullptr;
    auto visitor = Visitor(pool);
    for (const char* path : {"/a", "/b"}) {
      EXPECT_EQ(Get(*visitor, server.Url(path)), std::string("body of ") + path);
      EXPECT_EQ(visitor->FStatusLine, "HTTP/1.1 200 OK");
    }
    if (pool) {
      EXPECT_FALSE(pool->SpeaksH2("localhost"));
    }
  }
}

}  // namespace
}  // namespace pixreel
