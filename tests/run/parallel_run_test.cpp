// The run with several workers: URLs answered at different speeds by a
// server that serves connections at once, so that later URLs end first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/run/batch_run.h"
#include "app/run/output/output_name.h"
#include "support/code_page_guard.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/run_answers.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using test::Answer;
using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::OwnRun;
using test::Png;
using test::ReadFile;
using test::Script;

std::string Body(int k) { return "body of URL " + std::to_string(k); }

// The memo of a run whose URLs 1..n were all saved as PNGs.
std::vector<std::string> SavedMemo(const LoopbackServer& server, int n) {
  std::vector<std::string> memo;
  for (int k = 1; k <= n; ++k) {
    memo.push_back("[" + std::to_string(k) + "/" + std::to_string(n) + "] " +
                   server.Url("/" + std::to_string(k)));
    memo.push_back("ContentType: image/png");
    memo.push_back("] Done.");
  }
  memo.push_back(kHyphens);
  memo.push_back("] OK. ");
  return memo;
}

std::multiset<std::string> Contents(const std::filesystem::path& dir) {
  std::multiset<std::string> contents;
  for (const std::string& name : FileNames(dir)) contents.insert(ReadFile(dir / name));
  return contents;
}

class ParallelRunTest : public ::testing::Test {
 protected:
  test::CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_{LoopbackServer::Concurrent{}};
};

// The lines of URL k come once URL k has ended and every URL before it has
// been written, whatever order the URLs end in.
TEST_F(ParallelRunTest, MemoStaysInUrlOrderWhenLaterUrlsEndFirst) {
  server_.Route("/1", Answer(Png(Body(1)), 600));
  server_.Route("/2", Answer(Png(Body(2)), 300));
  for (int k = 3; k <= 6; ++k) server_.Route("/" + std::to_string(k), Answer(Png(Body(k))));
  OwnRun r(server_.Url("/(*)"), "6", 6);
  size_t files_when_second_shows = 0;
  size_t fetched_when_second_shows = 0;
  r.view.on_memo = [&](const std::string& line) {
    if (!line.starts_with("[2/6]")) return;
    files_when_second_shows = FileNames(r.dir.Path()).size();
    fetched_when_second_shows = server_.FinishedCount();
  };
  r.run.Click();
  EXPECT_EQ(r.view.memo, SavedMemo(server_, 6));
  // URLs 2 to 6 were fetched while URL 1 was still under way, but named
  // only in their turn: URL 1's file was the first.
  EXPECT_GE(fetched_when_second_shows, 5u);
  EXPECT_EQ(files_when_second_shows, 1u);
  EXPECT_EQ(Contents(r.dir.Path()),
            (std::multiset<std::string>{Body(1), Body(2), Body(3), Body(4), Body(5), Body(6)}));
  // The overall count went up to all six, of six.
  ASSERT_FALSE(r.view.overall.empty());
  EXPECT_EQ(r.view.overall.back().total, 6);
  EXPECT_TRUE(std::is_sorted(r.view.overall.begin(), r.view.overall.end(),
                             [](const auto& a, const auto& b) { return a.ended < b.ended; }));
}

// A worker that ends its URL goes on to those queued behind it without
// the run's thread: URLs 3 to 6 are fetched while that thread is held in
// the view from the first end of URL 1 or 2 on.
TEST_F(ParallelRunTest, WorkerTakesTheUrlQueuedBehindItsOwnWithoutTheRun) {
  for (int k = 1; k <= 6; ++k) server_.Route("/" + std::to_string(k), Answer(Png(Body(k)), k <= 2 ? 300 : 0));
  OwnRun r(server_.Url("/(*)"), "6", 2);
  bool held = false;
  size_t finished_while_held = 0;
  r.view.on_process = [&] {
    if (held || server_.FinishedCount() == 0) return;
    held = true;
    // Bounded: without a queue nothing more is fetched meanwhile.
    for (int i = 0; i < 500 && server_.FinishedCount() < 6; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    finished_while_held = server_.FinishedCount();
  };
  r.run.Click();
  ASSERT_TRUE(held);
  EXPECT_EQ(finished_while_held, 6u);
  EXPECT_EQ(r.view.memo, SavedMemo(server_, 6));
  EXPECT_EQ(Contents(r.dir.Path()),
            (std::multiset<std::string>{Body(1), Body(2), Body(3), Body(4), Body(5), Body(6)}));
}

// A stop lets the fetches under way end and writes their lines in order;
// nothing is requested after it.
TEST_F(ParallelRunTest, StopLetsTheFetchesUnderWayEndAndStartsNoMore) {
  for (int k = 1; k <= 10; ++k) server_.Route("/" + std::to_string(k), Answer(Png(Body(k)), 400));
  OwnRun r(server_.Url("/(*)"), "10", 4);
  bool stopped = false;
  r.view.on_process = [&] {
    if (!stopped && server_.OpenConnections() >= 4) {
      stopped = true;
      r.run.RequestStop();
    }
  };
  r.run.Click();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(server_.ConnectionCount(), 4u);
  std::vector<std::string> memo = SavedMemo(server_, 4);
  for (std::string& line : memo) {
    if (line.starts_with("[")) line.replace(line.find("/4]"), 3, "/10]");
  }
  EXPECT_EQ(r.view.memo, memo);
  EXPECT_TRUE(r.run.Summary().Stopped);
  EXPECT_EQ(r.run.Summary().Saved, 4);
  EXPECT_EQ(FileNames(r.dir.Path()).size(), 4u);
}

// An error that leaves the run while another URL is being fetched: the run
// waits for that fetch through its own pump, so the view is served (its
// messages, a stop) until the error shows.
TEST_F(ParallelRunTest, ErrorLeavingTheRunWaitsForTheFetchUnderWayWhilePumpingTheView) {
  server_.Route("/1", Answer(Png(Body(1))));
  server_.Route("/2", Answer(Png(Body(2)), 800));
  OwnRun r(server_.Url("/(*)"), "2", 2);
  bool thrown = false;
  int pumped_while_failing = 0;  // with URL 2's answer still on its way
  r.view.on_memo = [&](const std::string& line) {
    if (thrown || !line.starts_with("ContentType: ")) return;
    thrown = true;
    throw std::runtime_error("memo is full");
  };
  r.view.on_process = [&] {
    if (thrown && r.view.errors.empty() && server_.OpenConnections() > 0) ++pumped_while_failing;
  };
  r.run.Click();
  EXPECT_EQ(r.view.errors, std::vector<std::string>{"memo is full"});
  EXPECT_EQ(r.run.LastEnd(), TBatchRun::TEnd::Failed);
  EXPECT_GT(pumped_while_failing, 0);
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}
// --per-host N: at most N connections to one host at a time.
TEST(ParallelRunPerHost, ConnectionsToOneHostStayWithinTheCap) {
  test::CodePageGuard cp{"UTF-8"};
  struct Case {
    int32_t jobs, per_host;
    size_t peak;
  };
  for (const Case c : {Case{8, 2, 2}, Case{3, 0, 3}, Case{4, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "--jobs " << c.jobs << " --per-host " << c.per_host);
    LoopbackServer server{LoopbackServer::Concurrent{}};
    for (int k = 1; k <= 8; ++k) server.Route("/" + std::to_string(k), Answer(Png(Body(k)), 150));
    OwnRun r(server.Url("/(*)"), "8", c.jobs);
    r.run.FOptions.PerHost = c.per_host;
    r.run.Click();
    EXPECT_EQ(server.PeakConnections(), c.peak);
    EXPECT_EQ(FileNames(r.dir.Path()).size(), 8u);
  }
}

// One TLS session cache a run: a worker's connection after its first
// resumes a session any worker of the run has kept; the next run keeps its
// own.
TEST(ParallelRunTls, WorkersOfARunResumeItsSessionsAndTheNextRunStartsAfresh) {
  test::CodePageGuard cp{"UTF-8"};
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  setenv("PIXREEL_CA_FILE", pki.CaFile().c_str(), 1);
  LoopbackServer server{test::TlsIdentity{pki.Cert("localhost"), pki.Key("localhost")},
                        LoopbackServer::Concurrent{}};
  server.SetDefault(Answer(Png("resumed or not")));
  constexpr int kJobs = 4, kUrls = 12;
  OwnRun r(server.Url("/(*)"), std::to_string(kUrls), kJobs);
  r.run.Click();
  r.run.FOptions.Jobs = 1;
  r.view.count = "2";
  r.run.Click();
  unsetenv("PIXREEL_CA_FILE");
  EXPECT_EQ(FileNames(r.dir.Path()).size(), size_t{kUrls + 2});
  ASSERT_TRUE(server.WaitForFinished(kUrls + 2, 10000));
  std::vector<bool> resumed;
  for (const auto& c : server.Connections()) resumed.push_back(c.tls_resumed);
  EXPECT_GE(std::count(resumed.begin(), resumed.begin() + kUrls, true), kUrls - kJobs);
  EXPECT_EQ(std::vector<bool>(resumed.begin() + kUrls, resumed.end()), (std::vector<bool>{false, true}));
}

// One jar for every worker: a cookie set by one response goes with the
// requests sent after it, also by another worker.
TEST_F(ParallelRunTest, ACookieSetByOneResponseGoesWithLaterRequestsOfEveryWorker) {
  server_.Route("/1", Answer(HttpOk(Body(1), {"Content-Type: image/png", "Set-Cookie: seen=1"})));
  server_.Route("/2", Answer(Png(Body(2)), 500));   // holds the second worker
  server_.Route("/3", Answer(Png(Body(3)), 1000));  // the first worker's, after /1
  server_.Route("/4", Answer(Png(Body(4))));        // the second worker's, after /2
  OwnRun r(server_.Url("/(*)"), "4", 2);
  r.run.Click();
  ASSERT_EQ(FileNames(r.dir.Path()).size(), 4u);
  for (const char* path : {"/3", "/4"}) {
    const std::vector<std::string> requests = server_.Requests();
    auto request = std::find_if(requests.begin(), requests.end(), [&](const std::string& q) {
      return q.starts_with("GET " + std::string(path) + " ");
    });
    ASSERT_NE(request, requests.end()) << path;
    EXPECT_THAT(*request, testing::HasSubstr("\r\nCookie: seen=1\r\n")) << path;
  }
}

// Names are taken one URL at a time: with one name for every URL, each
// file still gets its own (-1, -2, ...), and no body is lost.
TEST_F(ParallelRunTest, NoTwoWorkersTakeTheSameName) {
  constexpr int kUrls = 40;
  std::multiset<std::string> bodies;
  for (int k = 1; k <= kUrls; ++k) {
    server_.Route("/" + std::to_string(k), Answer(Png(Body(k))));
    bodies.insert(Body(k));
  }
  for (const char* output : {"P{stamp}{ext}", "same{ext}"}) {
    SCOPED_TRACE(output);
    OwnRun r(server_.Url("/(*)"), std::to_string(kUrls), 8);
    r.run.FOptions.Output = output;
    r.run.Click();
    EXPECT_EQ(Contents(r.dir.Path()), bodies);
  }
}

// The default names sort in the series' order at any -j: URL k's stamp is
// taken when its turn comes, past the one before, also when later URLs end
// first, whether the clock moves on or stands still.
TEST_F(ParallelRunTest, DefaultNamesSortInTheSeriesOrderWhenLaterUrlsEndFirst) {
  constexpr int kUrls = 8;
  std::vector<std::string> in_order;
  for (int k = 1; k <= kUrls; ++k) {
    server_.Route("/" + std::to_string(k), Answer(Png(Body(k)), (kUrls - k) * 40));
    in_order.push_back(Body(k));
  }
  for (const bool still : {false, true}) {
    SCOPED_TRACE(still ? "a clock that stands still" : "the real clock");
    OwnRun r(server_.Url("/(*)"), std::to_string(kUrls), kUrls);
    if (still) r.clock.stamp = [] { return std::string("20260101000000475"); };
    r.run.Click();
    EXPECT_EQ(r.run.Summary().Saved, kUrls);
    EXPECT_EQ(r.Saved(), in_order);
    if (still) {
      EXPECT_EQ(FileNames(r.dir.Path()),
                (std::vector<std::string>{"P20260101000000475.png", "P20260101000000476.png",
                                          "P20260101000000477.png", "P20260101000000478.png",
                                          "P20260101000000479.png", "P20260101000000480.png",
                                          "P20260101000000481.png", "P20260101000000482.png"}));
    }
  }
}

// Many files within one millisecond: with {stamp}, each body takes the
// next free millisecond, in the series' order, and a file there before
// under one of them is stepped over at the cost of one failed link; a name
// without {stamp} gets "-1", "-2" ..., each name's clashes going on where
// the last one ended. Every body under its own name, nothing there before
// touched.
TEST_F(ParallelRunTest, ClashesWithinOneMillisecondCostOneLinkAFile) {
  constexpr int kUrls = 300;
  std::multiset<std::string> bodies;
  for (int k = 1; k <= kUrls; ++k) {
    server_.Route("/" + std::to_string(k), Answer(HttpOk(Body(k), {"Content-Type: image/jpeg"})));
    bodies.insert(Body(k));
  }
  // The n-th name of each rule from "P20260101000000000.jpg" on.
  auto stamped = [](int n) {
    std::string ms = std::to_string(n);
    return "P20260101000000" + std::string(3 - ms.size(), '0') + ms + ".jpg";
  };
  auto suffixed = [](int n) { return ClashName("P.jpg", n); };
  struct Case {
    const char* output;
    std::function<std::string(int)> name;
    std::vector<int> there_before;  // names (by n) made before the run
    int64_t clashes;
  };
  const Case cases[] = {
      {"P{stamp}{ext}", stamped, {}, 0},
      {"P{stamp}{ext}", stamped, {0, 7}, 2},
      {"P{ext}", suffixed, {}, 0},
      {"P{ext}", suffixed, {0, 7}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + ", " + std::to_string(c.there_before.size()) + " there before");
    OwnRun r(server_.Url("/(*)"), std::to_string(kUrls), 8);
    r.run.FOptions.Output = c.output;
    r.clock.stamp = [] { return std::string("20260101000000000"); };
    std::multiset<std::string> contents = bodies;
    std::set<std::string> names;
    for (int n : c.there_before) {
      r.dir.Write(c.name(n), "there before");
      contents.insert("there before");
    }
    for (int n = 0; static_cast<int>(names.size()) < kUrls + static_cast<int>(c.there_before.size()); ++n)
      names.insert(c.name(n));
    r.run.Click();
    EXPECT_EQ(r.run.Summary().Saved, kUrls);
    EXPECT_EQ(Contents(r.dir.Path()), contents);
    const std::vector<std::string> files = FileNames(r.dir.Path());
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), names);
    EXPECT_EQ(r.run.TakenNames().Clashes(), c.clashes);
    // With {stamp} the bodies sort in the series' order.
    if (c.there_before.empty() && c.output == std::string("P{stamp}{ext}")) {
      std::vector<std::string> in_order;
      for (int k = 1; k <= kUrls; ++k) in_order.push_back(Body(k));
      EXPECT_EQ(r.Saved(), in_order);
    }
  }
}

// --skip-existing with one name for every URL: a name a URL under way may
// take counts for the URLs after it once that one has ended, so eight
// workers save and skip what one does, also when the first URL fails.
TEST_F(ParallelRunTest, SkipExistingWithOneNameGivesTheRunOfOneWorker) {
  constexpr int kUrls = 8;
  struct Case {
    bool first_fails;
    int64_t saved, skipped, failed;
    size_t requests;
  };
  const Case cases[] = {{false, 1, 7, 0, 1}, {true, 1, 6, 1, 2}};
  for (const Case& c : cases) {
    for (int32_t jobs : {1, kUrls}) {
      SCOPED_TRACE(std::string(c.first_fails ? "first fails, " : "") + std::to_string(jobs) + " workers");
      LoopbackServer server{LoopbackServer::Concurrent{}};
      if (c.first_fails)
        server.Play(Answer(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
      server.SetDefault(Answer(Png("img"), 50));
      OwnRun r(server.Url("/(*)"), std::to_string(kUrls), jobs);
      r.run.FOptions.Output = "same{ext}";
      r.run.FOptions.SkipExisting = true;
      r.run.FOptions.FailOnHttpError = true;
      r.run.Click();
      EXPECT_EQ(FileNames(r.dir.Path()), std::vector<std::string>{"same.png"});
      EXPECT_EQ(r.run.Summary().Saved, c.saved);
      EXPECT_EQ(r.run.Summary().Skipped, c.skipped);
      EXPECT_EQ(r.run.Summary().Failed, c.failed);
      EXPECT_EQ(server.Requests().size(), c.requests);
    }
  }
}

// Redirects, retries, --fail and the archive give the same lines, files
// and tally with four workers as with one.
TEST_F(ParallelRunTest, OptionsGiveTheSameRunWithFourWorkersAsWithOne) {
  server_.Route("/1", Answer(Png(Body(1)), 300));
  server_.Route("/2",
                Answer(HttpResponse("HTTP/1.1 503 Busy", {"Content-Length: 4", "Retry-After: 7"}, "busy")));
  server_.Route("/3", Answer(HttpResponse("HTTP/1.1 302 Found", {"Location: /3b", "Content-Length: 0"}, "")));
  server_.Route("/3b", Answer(Png(Body(3))));
  server_.Route("/4", Answer(Png(Body(4))));
  server_.Route("/5", Answer(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 4"}, "gone")));
  server_.Route("/6", Answer(Png(Body(6)), 100));
  struct Outcome {
    std::vector<std::string> memo, failures;
    int64_t saved, skipped, failed;
    std::multiset<std::string> contents;
    std::vector<double> waits;
  };
  auto run_with = [&](int32_t jobs) {
    OwnRun r(server_.Url("/(*)"), "6", jobs);
    const std::string archive = r.dir.Str() + "/archive.txt";
    std::ofstream(archive) << server_.Url("/4") << "\tP4.png\n";
    r.run.FOptions.DownloadArchive = archive;
    r.run.FOptions.FollowRedirects = true;
    r.run.FOptions.FailOnHttpError = true;
    r.run.FOptions.Retries = 1;
    Outcome o;
    r.clock.retry_wait = [&o](double seconds) { o.waits.push_back(seconds); };
    r.run.Click();
    std::filesystem::remove(archive);
    const TRunSummary& s = r.run.Summary();
    o.memo = r.view.memo;
    o.failures = r.view.failures;
    o.saved = s.Saved;
    o.skipped = s.Skipped;
    o.failed = s.Failed;
    o.contents = Contents(r.dir.Path());
    return o;
  };
  const Outcome one = run_with(1);
  const Outcome four = run_with(4);
  EXPECT_EQ(four.memo, one.memo);
  EXPECT_EQ(four.failures, one.failures);
  EXPECT_EQ(four.waits, one.waits);
  EXPECT_EQ(four.contents, one.contents);
  EXPECT_EQ(std::tie(four.saved, four.skipped, four.failed), std::tie(one.saved, one.skipped, one.failed));
  // What the single worker did, so that the comparison means something.
  EXPECT_EQ(one.contents, (std::multiset<std::string>{Body(1), Body(3), Body(6)}));
  EXPECT_EQ(std::tie(one.saved, one.skipped, one.failed), std::make_tuple(3, 1, 2));
  EXPECT_EQ(one.waits, std::vector<double>{7});
  EXPECT_THAT(one.memo, testing::Contains(" Redirect: " + server_.Url("/3b")));
}

// -C -: a short body goes on where it ended on the worker that holds the
// URL, while another worker fetches beside it.
TEST_F(ParallelRunTest, AShortBodyIsContinuedWhileAnotherUrlIsFetched) {
  const std::string whole(100000, 'r');
  server_.Route("/1", Answer(Png(Body(1)), 300));
  // URL 2's two requests take the queue in turn.
  server_.Play(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK",
                             {"Content-Length: 100000", "Accept-Ranges: bytes", "Content-Type: image/png"},
                             whole.substr(0, 40000)))
          .Close());
  server_.Play(Answer(HttpResponse(
      "HTTP/1.1 206 Partial Content",
      {"Content-Range: bytes 40000-99999/100000", "Content-Length: 60000", "Content-Type: image/png"},
      whole.substr(40000))));
  OwnRun r(server_.Url("/(*)"), "2", 2);
  r.run.FOptions.ContinueAt = true;
  r.run.Click();
  EXPECT_EQ(Contents(r.dir.Path()), (std::multiset<std::string>{Body(1), whole}));
  std::vector<std::string> ranges;
  for (const std::string& q : server_.Requests())
    if (q.find("\r\nRange: ") != std::string::npos) ranges.push_back(q.substr(0, q.find("\r\n")));
  EXPECT_EQ(ranges, std::vector<std::string>{"GET /2 HTTP/1.1"});
  // URL 1's request may reach the server after URL 2's second one.
  const std::vector<std::string> requests = server_.Requests();
  const auto ranged = std::find_if(requests.begin(), requests.end(), [](const std::string& q) {
    return q.find("\r\nRange: ") != std::string::npos;
  });
  ASSERT_NE(ranged, requests.end());
  EXPECT_THAT(*ranged, testing::HasSubstr("\r\nRange: bytes=40000-\r\n"));
}

// --until-missing counts the misses in URL order, and nothing past the end
// of the series is requested, though the URLs before the misses end last.
TEST_F(ParallelRunTest, UntilMissingEndsWhereOneWorkerEnds) {
  server_.Route("/1", Answer(Png(Body(1)), 300));
  server_.Route("/2", Answer(Png(Body(2)), 300));
  for (int k = 3; k <= 4; ++k)
    server_.Route("/" + std::to_string(k),
                  Answer(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
  for (int k = 5; k <= 9; ++k) server_.Route("/" + std::to_string(k), Answer(Png(Body(k))));
  std::vector<std::string> memo_of_one;
  for (int32_t jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    const size_t before = server_.ConnectionCount();
    OwnRun r(server_.Url("/(*)"), "0", jobs);
    r.run.FOptions.UntilMissing = 2;
    r.run.FOptions.FailOnHttpError = true;
    r.run.Click();
    EXPECT_EQ(server_.ConnectionCount() - before, 4u);
    EXPECT_EQ(r.run.Summary().Saved, 2);
    EXPECT_EQ(r.run.Summary().Failed, 0);
    EXPECT_THAT(r.view.memo, testing::Contains(" End of series after 2 misses."));
    if (jobs == 1)
      memo_of_one = r.view.memo;
    else
      EXPECT_EQ(r.view.memo, memo_of_one);
  }
}

// --until-missing with many workers: a slow URL does not let the run go on
// past the end of the gallery. The URLs under way past the last one known
// to have given a file count as possible misses, so no URL past the last
// file + M is ever requested: exactly the requests of one worker.
TEST_F(ParallelRunTest, UntilMissingStartsNothingPastMUrlsAfterTheLastFile) {
  constexpr int kFiles = 37;
  constexpr int32_t kMisses = 5;
  for (int k = 1; k <= kFiles; ++k)
    server_.Route("/" + std::to_string(k), Answer(Png(Body(k)), k == 5 ? 500 : 0));
  server_.SetDefault(Answer(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
  OwnRun r(server_.Url("/(*)"), "0", 16);
  r.run.FOptions.UntilMissing = kMisses;
  r.run.FOptions.FailOnHttpError = true;
  r.run.Click();
  EXPECT_EQ(server_.Requests().size(), size_t{kFiles + kMisses});
  EXPECT_EQ(r.run.Summary().Saved, kFiles);
  EXPECT_EQ(r.run.Summary().Failed, 0);
  EXPECT_THAT(r.view.memo, testing::Contains(" End of series after 5 misses."));
}

// Behind a slow head the run holds little: it starts at most four URLs per
// worker ahead of the head, and a URL behind the head whose lines for the
// memo pass a bound (a chain of long Locations) waits with its next hop
// until its turn. Seen through the requests made while the head is under
// way; the memo is still that of one worker.
TEST_F(ParallelRunTest, BehindASlowHeadTheRunStartsAndHoldsLittle) {
  constexpr int kUrls = 200;
  constexpr int32_t kJobs = 4;
  server_.Route("/1", Answer(Png(Body(1)), 800));
  // URL 2: five hops with Locations of 10 KB, then its file.
  const std::string pad(10000, 'p');
  auto hop = [&](int k) { return "/2/" + std::to_string(k) + "?" + pad; };
  server_.Route("/2",
                Answer(HttpResponse("HTTP/1.1 302 Found", {"Location: " + hop(1), "Content-Length: 0"}, "")));
  for (int k = 1; k <= 5; ++k) {
    const std::string next = k < 5 ? hop(k + 1) : "/2/file";
    server_.Route(hop(k),
                  Answer(HttpResponse("HTTP/1.1 302 Found", {"Location: " + next, "Content-Length: 0"}, "")));
  }
  server_.Route("/2/file", Answer(Png(Body(2))));
  for (int k = 3; k <= kUrls; ++k) server_.Route("/" + std::to_string(k), Answer(Png(Body(k))));
  auto run_with = [&](int32_t jobs) {
    OwnRun r(server_.Url("/(*)"), std::to_string(kUrls), jobs);
    r.run.FOptions.FollowRedirects = true;
    const size_t before = server_.Requests().size();
    std::optional<std::vector<std::string>> while_head;  // requests made before URL 1 ended
    r.view.on_memo = [&](const std::string& line) {
      if (!while_head && line == "] Done.") {
        const std::vector<std::string> all = server_.Requests();
        while_head.emplace(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      }
    };
    r.run.Click();
    EXPECT_EQ(FileNames(r.dir.Path()).size(), size_t{kUrls});
    return std::make_pair(r.view.memo, while_head.value_or(std::vector<std::string>{}));
  };
  const auto [memo, while_head] = run_with(kJobs);
  const auto hops_of_2 = std::count_if(while_head.begin(), while_head.end(),
                                       [](const std::string& q) { return q.starts_with("GET /2/"); });
  // URLs 1 .. 32 at most, each its first request; of URL 2's five hops the
  // two that bring its lines past the bound.
  EXPECT_LE(static_cast<std::ptrdiff_t>(while_head.size()) - hops_of_2, 8 * kJobs);
  EXPECT_LE(hops_of_2, 2);
  EXPECT_EQ(memo, run_with(1).first);
}

}  // namespace
}  // namespace pixreel
