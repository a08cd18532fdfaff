// Pacing: --wait and --random-wait between requests to one host,
// --limit-rate over the whole run, and --per-host auto against a server
// that takes two connections at a time. No test waits: the pacing and the
// rate limit run on clocks the tests move.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/run/batch_run.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/ports.h"
#include "support/run_answers.h"
#include "support/run_fixture.h"

namespace pixreel {
namespace {

using test::Answer;
using test::BodyOf;
using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::OwnRun;
using test::Png;
using test::Script;

// --wait W: a host's requests start W apart (0.5 W to 1.5 W with
// --random-wait), each host on its own. URLs 2 and 4 redirect from
// 127.0.0.1 to localhost, the same server under a second host name, whose
// requests come while 127.0.0.1's turn is still ahead and wait for nothing.
TEST(RunPacing, WaitPacesEachHostOnItsOwn) {
  struct Case {
    double wait;
    bool random;
  };
  for (const Case c : {Case{0, false}, Case{3, false}, Case{3, true}}) {
    SCOPED_TRACE(testing::Message() << "--wait " << c.wait << (c.random ? " --random-wait" : ""));
    LoopbackServer server;
    const std::string second = "http://localhost:" + std::to_string(server.Port());
    for (const std::string k : {"1", "3", "b2", "b4"}) server.Route("/" + k, Answer(Png("body " + k)));
    server.Route("/2", Answer(test::Redirect(302, second + "/b2")));
    server.Route("/4", Answer(test::Redirect(302, second + "/b4")));
    OwnRun r(server.Url("/(*)"), "4");
    r.run.FOptions.FollowRedirects = true;
    r.run.FOptions.Wait = c.wait;
    r.run.FOptions.RandomWait = c.random;
    std::vector<std::pair<std::string, double>> waits;
    r.clock.pace_wait = [&](const std::string& Host, double Seconds) { waits.emplace_back(Host, Seconds); };
    r.run.Click();
    EXPECT_EQ(test::FileNames(r.dir.Path()).size(), 4u);
    ASSERT_EQ(server.Requests().size(), 6u);
    if (c.wait == 0) {
      EXPECT_THAT(waits, testing::IsEmpty());
      continue;
    }
    // 127.0.0.1's requests for 2, 3 and 4 each wait their whole gap: the
    // pacing clock moves by the waits alone. localhost's second request
    // comes two of 127.0.0.1's gaps after its first: with --random-wait its
    // own gap may be drawn longer than those two, and then it waits the rest.
    std::vector<double> local;
    std::erase_if(waits, [&](const auto& w) {
      if (w.first != "localhost") return false;
      local.push_back(w.second);
      return true;
    });
    EXPECT_LE(local.size(), c.random ? 1u : 0u);
    ASSERT_EQ(waits.size(), 3u);
    std::set<double> seconds;
    for (const auto& [host, s] : waits) {
      EXPECT_EQ(host, "127.0.0.1");
      seconds.insert(s);
      if (c.random) {
        EXPECT_GE(s, 0.5 * c.wait);
        EXPECT_LE(s, 1.5 * c.wait);
      } else {
        EXPECT_DOUBLE_EQ(s, c.wait);
      }
    }
    // Drawn afresh for each gap.
    if (c.random) {
      EXPECT_EQ(seconds.size(), 3u);
    }
  }
}

// A clock moved only by the waits the limit asks for: where it ends is the
// time the run's bytes took at the rate, whatever the threads did.
struct RateClock {
  std::mutex mu;
  TRateClock::TTime start = std::chrono::steady_clock::now();
  TRateClock::TTime now = start;
  int waits = 0;
  TRateClock Clock() {
    return {.Now =
                [this] {
                  std::lock_guard<std::mutex> lock(mu);
                  return now;
                },
            .SleepUntil =
                [this](TRateClock::TTime Until) {
                  std::lock_guard<std::mutex> lock(mu);
                  ++waits;
                  now = std::max(now, Until);
                }};
  }
  double Seconds() {
    std::lock_guard<std::mutex> lock(mu);
    return std::chrono::duration<double>(now - start).count();
  }
};

// --limit-rate R: the bytes of every worker's bodies together are booked
// at R a second, each read at most an eighth of a second's bytes.
TEST(RunPacing, LimitRateHoldsTheRunsBytesToTheRate) {
  constexpr int kUrls = 6;
  constexpr size_t kBody = 10000;
  constexpr int64_t kRate = 4000;
  for (const int32_t jobs : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "-j " << jobs);
    LoopbackServer server{LoopbackServer::Concurrent{}};
    for (int k = 1; k <= kUrls; ++k)
      server.Route("/" + std::to_string(k), Answer(Png(BodyOf(kBody, static_cast<unsigned>(k)))));
    OwnRun r(server.Url("/(*)"), std::to_string(kUrls), jobs);
    r.run.FOptions.LimitRate = kRate;
    RateClock clock;
    r.clock.rate = clock.Clock();
    r.run.Click();
    ASSERT_EQ(test::FileNames(r.dir.Path()).size(), static_cast<size_t>(kUrls));
    // Each read's booking is rounded to a nanosecond at most.
    const double seconds = static_cast<double>(kUrls * kBody) / static_cast<double>(kRate);
    EXPECT_NEAR(clock.Seconds(), seconds, 1e-3);
    EXPECT_GE(clock.waits, static_cast<int>(kUrls * kBody / (kRate / 8)));
  }
}

// --per-host auto against a server that answers 503 to a connection past
// two open ones: the cap falls to 2 or less after the first 503s, every URL
// is tried again until its file comes (no --retry), none fails. Without it
// the 503 pages are what -j 8 saves for most URLs.
TEST(RunPacing, PerHostAutoGetsEveryFileFromATwoConnectionServer) {
  constexpr int kUrls = 12;
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "--per-host auto" : "no cap");
    LoopbackServer server{LoopbackServer::Concurrent{}};
    server.LimitOpen(2,
                     Answer(HttpResponse("HTTP/1.1 503 Service Unavailable", {"Content-Length: 4"}, "busy")));
    std::multiset<std::string> bodies;
    for (int k = 1; k <= kUrls; ++k) {
      bodies.insert("body " + std::to_string(k));
      server.Route("/" + std::to_string(k), Answer(Png("body " + std::to_string(k)), 150));
    }
    OwnRun r(server.Url("/(*)"), std::to_string(kUrls), 8);
    r.run.FOptions.PerHostAuto = automatic;
    std::vector<int32_t> caps;
    r.run.FOnHostCap = [&](const std::string& Host, int32_t Cap) {
      EXPECT_EQ(Host, "127.0.0.1");
      caps.push_back(Cap);
    };
    r.run.Click();
    std::multiset<std::string> saved;
    for (const std::string& body : r.Saved()) saved.insert(body);
    if (!automatic) {
      EXPECT_GE(saved.count("busy"), 1u);
      EXPECT_THAT(caps, testing::IsEmpty());
      continue;
    }
    EXPECT_EQ(saved, bodies);
    EXPECT_EQ(r.run.Summary().Failed, 0);
    EXPECT_THAT(r.view.failures, testing::IsEmpty());
    ASSERT_THAT(caps, testing::Not(testing::IsEmpty()));
    EXPECT_EQ(caps.front(), 4);
    EXPECT_LE(*std::min_element(caps.begin(), caps.end()), 2);
    EXPECT_LE(*std::max_element(caps.begin(), caps.end()), 8);
  }
}

// --per-host auto takes only what a server did for overload: an answer of
// 503 or 429, or a connection it took and closed without an answer. A URL
// that never reached a server, or a refused connection with nothing else
// open to the host, fails at once as without auto.
TEST(RunPacing, PerHostAutoBacksOffOnlyForAServersOverload) {
  const std::string busy = HttpResponse("HTTP/1.1 503 Service Unavailable", {"Content-Length: 4"}, "busy");
  struct Case {
    const char* name;
    std::vector<Script> answers;  // one connection each; none: no server
    std::string url;              // "": the server's
    int retries;
    std::string failure;  // "": saved
  };
  const Case cases[] = {
      {"a port out of range", {}, "http://127.0.0.1:181411/r", 0, "no connection"},
      {"a refused connection, nothing else open", {}, test::RefusingUrl("/r"), 0, "connection refused"},
      {"503, then closed without an answer, then the file",
       {Answer(busy), Script().Close(), Answer(Png("body"))},
       "",
       2,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    for (const Script& answer : c.answers) server.Play(answer);
    const std::string url = c.url.empty() ? server.Url("/r") : c.url;
    OwnRun r(url, "1", 4);
    r.run.FOptions.PerHostAuto = true;
    std::vector<double> waits;
    r.clock.retry_wait = [&](double Seconds) { waits.push_back(Seconds); };
    r.run.Click();
    EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " Retry..."), c.retries);
    if (c.failure.empty()) {
      EXPECT_EQ(r.Saved(), std::vector<std::string>{"body"});
      EXPECT_THAT(r.view.failures, testing::IsEmpty());
      // The first try again goes at once, the next after a back-off.
      EXPECT_EQ(waits.size(), static_cast<size_t>(c.retries - 1));
      EXPECT_EQ(server.ConnectionCount(), c.answers.size());
      continue;
    }
    EXPECT_THAT(waits, testing::IsEmpty());
    EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + url + ": " + c.failure});
    EXPECT_THAT(r.Saved(), testing::IsEmpty());
  }
}

}  // namespace
}  // namespace pixreel
