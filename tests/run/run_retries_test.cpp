// Another try of a URL: the fetch-again loop for a short body, --retry's
// waits, and a stop during either.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/ports.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"

namespace pixreel {
namespace {

using test::BatchRunTest;
using test::BodyOf;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::OwnRun;
using test::Script;

// A body announced as 200 bytes that ends a little further each time.
Script ShortBy(size_t Bytes) {
  return Script()
      .Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 200", "Content-Type: image/png"},
                         std::string(Bytes, 'x')))
      .Close();
}

TEST_F(BatchRunTest, StopEndsTheRetriesAndTheShortBodyIsSaved) {
  for (size_t bytes = 100; bytes < 110; ++bytes) server_.Play(ShortBy(bytes));
  view_.pattern = server_.Url("/short.png");
  view_.count = "1";
  view_.on_process = [&] {
    if (server_.ConnectionCount() >= 3) run_.RequestStop();
  };
  run_.Click();
  EXPECT_GE(std::count(view_.memo.begin(), view_.memo.end(), " Retry..."), 2);
  ASSERT_EQ(Files().size(), 1u);
  // The third body: the stop comes during it or in the pause after it.
  EXPECT_EQ(test::ReadFile(dir_.Path() / Files()[0]), std::string(102, 'x'));
  EXPECT_EQ(view_.memo.back(), "] OK. ");
}

// Without --retry a short body is fetched again after a pause (0.1 s,
// doubling up to 2 s, through the run's wait seam here), but not for ever:
// an end the same as the last one's, the 20th fetch or a stop during the
// pause ends the loop, and the short body is saved and reported incomplete.
TEST(BatchRunRetries, ShortBodyIsFetchedAgainWithinBounds) {
  struct Case {
    const char* name;
    std::vector<size_t> ends;  // one connection each, then always the last
    bool stop_in_pause;
    size_t requests;
    std::vector<double> waits;
    size_t saved;
  };
  std::vector<size_t> growing;
  for (size_t bytes = 100; bytes < 130; ++bytes) growing.push_back(bytes);
  std::vector<double> doubling{0.1, 0.2, 0.4, 0.8, 1.6};
  doubling.resize(19, 2.0);
  const Case cases[] = {
      {"the same end twice", {100}, false, 2, {0.1}, 100},
      {"an end further each time", growing, false, 20, doubling, 119},
      {"a stop during the pause", growing, true, 1, {0.1}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    for (const size_t bytes : c.ends) server.Play(ShortBy(bytes));
    server.SetDefault(ShortBy(c.ends.back()));
    OwnRun r(server.Url("/r"));
    r.run.FOptions.Results = (r.dir.Path() / "results.jsonl").string();
    std::vector<double> waits;
    r.clock.retry_wait = [&](double Seconds) {
      waits.push_back(Seconds);
      if (c.stop_in_pause) r.run.RequestStop();
    };
    // A loop without an end is cut here, and fails below.
    r.view.on_process = [&] {
      if (server.ConnectionCount() > 40) r.run.RequestStop();
    };
    r.run.Click();
    EXPECT_EQ(server.ConnectionCount(), c.requests);
    EXPECT_THAT(waits, testing::Pointwise(testing::DoubleNear(1e-9), c.waits));
    EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " Retry..."),
              static_cast<std::ptrdiff_t>(c.requests - (c.stop_in_pause ? 0 : 1)));
    EXPECT_EQ(test::LastLines(r.view.memo, 3), (std::vector<std::string>{"] Done.", kHyphens, "] OK. "}));
    const std::string reason = "body incomplete (" + std::to_string(c.saved) + " of 200 bytes)";
    EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + server.Url("/r") + ": " + reason});
    EXPECT_EQ(r.run.Summary().Failed, 1);
    EXPECT_EQ(r.run.Summary().Stopped, c.stop_in_pause);
    const std::string results = test::ReadFile(r.dir.Path() / "results.jsonl");
    EXPECT_NE(results.find("\"reason\":\"" + reason + "\""), std::string::npos) << results;
    const std::vector<std::string> saved = r.Saved();
    EXPECT_EQ(std::count(saved.begin(), saved.end(), std::string(c.saved, 'x')), 1) << saved.size();
  }
}

TEST_F(BatchRunTest, LargeBodyCutShortThenFetchedAgainLeavesOneWholeFile) {
  const std::string body = BodyOf(3 * 1024 * 1024, 4);
  server_.Play(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK",
                             {"Content-Type: image/png", "Content-Length: " + std::to_string(body.size())},
                             body.substr(0, body.size() - 1000)))
          .Close());
  server_.Play(Script().Send(HttpOk(body, {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/cut.png");
  view_.count = "1";
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/1] " + server_.Url("/cut.png"), " Retry...",
                                                  "ContentType: image/png", "] Done.", kHyphens, "] OK. "}));
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(test::ReadFile(dir_.Path() / Files()[0]), body);
}

std::string HttpDate(std::time_t at) {
  char text[64];
  std::tm tm{};
  gmtime_r(&at, &tm);
  // The result is 29 characters, well within the buffer. %a and %b follow the process locale, and
  // HTTP wants the English names that the "C" locale gives.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// --retry: the waits planned (through the run's seam, not the clock), the
// tries made and how the URL ends.
TEST(BatchRunRetries, WaitAsPlannedAndGiveUp) {
  const std::string busy = HttpResponse("HTTP/1.1 503 Busy", {"Content-Length: 4"}, "busy");
  const std::string cut = HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 200", "Content-Type: image/png"},
                                       std::string(100, 'x'));
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // one connection each; empty: a refused connection
    int32_t retries;
    double max_time;
    bool fail;
    std::vector<double> waits;
    std::string saved, failure, last_memo;
  };
  const Case cases[] = {
      {"Retry-After in seconds (capped) and as a date",
       {HttpResponse("HTTP/1.1 503 Busy", {"Retry-After: 100000", "Content-Length: 0"}, ""),
        HttpResponse("HTTP/1.1 429 Slow down",
                     {"Retry-After: " + HttpDate(std::time(nullptr) + 120), "Content-Length: 0"}, ""),
        HttpOk("OK", {"Content-Type: image/png"})},
       5,
       0,
       false,
       {600, 120},
       "OK",
       "",
       "] Done."},
      {"doubling waits, then --fail on the last answer",
       {busy, busy, busy, busy},
       3,
       0,
       true,
       {1, 2, 4},
       "",
       "gave up after 4 tries: HTTP 503",
       "] HTTP 503"},
      {"--retry-max-time cuts the last wait and ends the tries",
       {busy, busy, busy, busy},
       10,
       5,
       true,
       {1, 2, 2},
       "",
       "gave up after 4 tries: HTTP 503",
       "] HTTP 503"},
      {"a short body ending at the same byte twice",
       {cut, cut},
       5,
       0,
       false,
       {1},
       "",
       "gave up after 2 tries: body incomplete",
       "] Size=0"},
      {"a refused connection",
       {},
       2,
       0,
       false,
       {1, 2},
       "",
       "gave up after 3 tries: connection refused",
       "] Size=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    for (const auto& answer : c.answers) server.Play(Script().Send(answer).Close());
    const std::string url = c.answers.empty() ? test::RefusingUrl("/r") : server.Url("/r");
    OwnRun r(url);
    r.run.FOptions.Retries = c.retries;
    r.run.FOptions.RetryMaxTime = c.max_time;
    r.run.FOptions.FailOnHttpError = c.fail;
    std::vector<double> waits;
    r.clock.retry_wait = [&](double s) { waits.push_back(s); };
    r.run.Click();
    ASSERT_EQ(waits.size(), c.waits.size());
    for (size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], c.waits[i], 2.0) << i;
    EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " Retry..."),
              static_cast<std::ptrdiff_t>(c.waits.size()));
    if (!c.answers.empty()) {
      EXPECT_EQ(server.ConnectionCount(), c.waits.size() + 1);
    }
    EXPECT_EQ(r.Saved(), c.saved.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.saved});
    EXPECT_EQ(r.view.failures, c.failure.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"1: " + url + ": " + c.failure});
    EXPECT_EQ(test::LastLines(r.view.memo, 3), (std::vector<std::string>{c.last_memo, kHyphens, "] OK. "}));
  }
}

// The wait before another try serves the view and ends at a stop: a
// Retry-After of ten minutes does not hold the run.
TEST_F(BatchRunTest, StopEndsTheWaitBeforeAnotherTry) {
  server_.Play(Script().Send(HttpResponse(
      "HTTP/1.1 503 Busy", {"Retry-After: 600", "Content-Length: 4", "Content-Type: text/html"}, "busy")));
  view_.pattern = server_.Url("/r");
  view_.count = "1";
  run_.FOptions.Retries = 3;
  // -1 until the " Retry..." line appears, so calls of on_process during the fetch itself are not
  // counted.
  int pumps_in_wait = -1;
  view_.on_memo = [&](const std::string& line) {
    if (line == " Retry...") pumps_in_wait = 0;
  };
  view_.on_process = [&] {
    // The stop comes at the third call within the wait. Counting goes on after it, so the final
    // value of 3 shows that the wait ended without serving the view again.
    if (pumps_in_wait >= 0 && ++pumps_in_wait == 3) run_.RequestStop();
  };
  run_.Click();
  EXPECT_EQ(pumps_in_wait, 3);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(view_.memo.back(), "] OK. ");
  // A stop by the user still ends the run as Completed, not as a failed save.
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
}

}  // namespace
}  // namespace pixreel
