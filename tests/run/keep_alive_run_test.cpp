// --keep-alive in a whole run: each worker keeps its connection for its
// next URL, against a scripted server that counts connections and the
// requests on each.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/run_answers.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"

namespace pixreel {
namespace {

using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::OwnRun;
using test::Png;
using test::RequestsPerConnection;
using test::Script;

// A connection that answers up to `requests` requests with a PNG each,
// then waits for the client to close.
Script Serving(int requests) {
  Script s;
  for (int i = 0; i < requests; ++i) {
    if (i > 0) s.ReadRequest();
    s.Send(Png("body " + std::to_string(i)));
  }
  return s.WaitForClientClose(10000);
}

OwnRun& KeepingAlive(OwnRun& r) {
  r.run.FOptions.KeepAlive = true;
  return r;
}

// One worker, one connection for every URL; the memo and the files are
// those of a run without the option, and the run closes the connection
// when it ends.
TEST(KeepAliveRun, OneWorkerSendsEveryUrlOverOneConnection) {
  LoopbackServer server;
  server.SetDefault(Serving(5));
  OwnRun r(server.Url("/(*)"), "5");
  KeepingAlive(r).run.Click();
  EXPECT_EQ(r.run.LastEnd(), TBatchRun::TEnd::Completed);
  EXPECT_EQ(FileNames(r.dir.Path()).size(), 5u);
  EXPECT_EQ(RequestsPerConnection(server), std::vector<size_t>{5});
  std::vector<std::string> memo;
  for (int k = 1; k <= 5; ++k) {
    memo.push_back("[" + std::to_string(k) + "/5] " + server.Url("/" + std::to_string(k)));
    memo.push_back("ContentType: image/png");
    memo.push_back("] Done.");
  }
  memo.push_back(kHyphens);
  memo.push_back("] OK. ");
  EXPECT_EQ(r.view.memo, memo);
  ASSERT_TRUE(server.WaitForFinished(1, 10000));
  EXPECT_TRUE(server.Connections()[0].peer_closed);
}

// -j N: N connections, however many URLs; with --per-host M below N, M,
// the kept connections counting while they wait.
TEST(KeepAliveRun, EachWorkerKeepsOneConnectionWithinThePerHostCap) {
  struct Case {
    int32_t jobs, per_host;
    size_t connections;
  };
  for (const Case c : {Case{3, 0, 3}, Case{4, 2, 2}, Case{4, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "--jobs " << c.jobs << " --per-host " << c.per_host);
    LoopbackServer server{LoopbackServer::Concurrent{}};
    server.SetDefault(Serving(12));
    OwnRun r(server.Url("/(*)"), "12", c.jobs);
    r.run.FOptions.PerHost = c.per_host;
    KeepingAlive(r).run.Click();
    EXPECT_EQ(FileNames(r.dir.Path()).size(), 12u);
    EXPECT_TRUE(r.view.failures.empty()) << r.view.failures.front();
    EXPECT_EQ(server.ConnectionCount(), c.connections);
    EXPECT_LE(server.PeakConnections(), c.connections);
    const std::vector<size_t> counts = RequestsPerConnection(server);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), size_t{0}), 12u);
  }
}

// --per-host 1: a URL waiting to try again on its worker, whose connection
// was closed, while another worker keeps the host's one connection idle:
// that one is closed to make room, and the run goes on.
TEST(KeepAliveRun, IdleKeptConnectionMakesRoomForAUrlOfAnotherWorker) {
  LoopbackServer server{LoopbackServer::Concurrent{}};
  server.Play(Script().Send(
      HttpResponse("HTTP/1.1 503 Busy", {"Retry-After: 1", "Content-Length: 0", "Connection: close"}, "")));
  server.Play(Serving(1));
  server.Play(Serving(1));
  OwnRun r(server.Url("/(*)"), "2", 2);
  r.run.FOptions.PerHost = 1;
  r.run.FOptions.Retries = 1;
  KeepingAlive(r).run.Click();
  EXPECT_EQ(FileNames(r.dir.Path()).size(), 2u);
  EXPECT_TRUE(r.view.failures.empty()) << r.view.failures.front();
  ASSERT_TRUE(server.WaitForFinished(3, 10000));
  EXPECT_EQ(server.ConnectionCount(), 3u);
  // The kept connection is closed before the next one is opened; the
  // server may accept the next before the close reaches it, but not read
  // its request before.
  EXPECT_EQ(server.PeakConnectionsAtRequests(), 1u);
}

// A redirect to the same server goes over the kept connection; one to
// another server opens its own and closes the first.
TEST(KeepAliveRun, RedirectReusesTheConnectionOnlyForTheSameOrigin) {
  LoopbackServer other;
  LoopbackServer server;
  other.SetDefault(Serving(1));
  server.Play(Script()
                  .Send(test::Redirect(302, "/1b"))
                  .ReadRequest()
                  .Send(Png("one"))
                  .ReadRequest()
                  .Send(test::Redirect(302, other.Url("/2b")))
                  .WaitForClientClose(10000));
  OwnRun r(server.Url("/(*)"), "2");
  r.run.FOptions.FollowRedirects = true;
  KeepingAlive(r).run.Click();
  EXPECT_EQ(FileNames(r.dir.Path()).size(), 2u);
  EXPECT_EQ(RequestsPerConnection(server), std::vector<size_t>{3});
  EXPECT_EQ(RequestsPerConnection(other), std::vector<size_t>{1});
  ASSERT_TRUE(server.WaitForFinished(1, 10000));
  EXPECT_TRUE(server.Connections()[0].peer_closed);
}

// Kept connections the server lets go, closed after its answer and reset
// as the next request comes: no URL fails or is tried again for it, and
// HTTP/1.0 or "Connection: close" answers are followed by new connections.
TEST(KeepAliveRun, ConnectionsTheServerEndsCostNoUrl) {
  LoopbackServer server;
  server.Play(Script().Send(Png("1")).Close());
  server.Play(Script().Send(Png("2")).ReadRequest().Reset());
  server.Play(
      Script()
          .Send(HttpResponse("HTTP/1.0 200 OK", {"Content-Type: image/png", "Content-Length: 1"}, "3"))
          .WaitForClientClose(10000));
  server.Play(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK",
                             {"Content-Type: image/png", "Content-Length: 1", "Connection: close"}, "4"))
          .WaitForClientClose(10000));
  server.Play(Serving(1));
  OwnRun r(server.Url("/(*)"), "5");
  r.run.FOptions.Retries = 0;
  KeepingAlive(r).run.Click();
  EXPECT_EQ(FileNames(r.dir.Path()).size(), 5u);
  EXPECT_TRUE(r.view.failures.empty()) << r.view.failures.front();
  EXPECT_EQ(r.run.Summary().Saved, 5);
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 5u);
  // The reset one got URL 3 before it went; URL 3 came again on the next.
  EXPECT_THAT(connections[2].requests.at(0), testing::StartsWith("GET /3 "));
}

}  // namespace
}  // namespace pixreel
