// A URL that gives nothing to save: its failure line, its reason in
// words, and the run going on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/ports.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"

namespace pixreel {
namespace {

using test::BatchRunTest;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::OwnRun;
using test::Script;

TEST_F(BatchRunTest, FailedFetchShowsSizeZeroAndTheRunGoesOn) {
  const std::string base = test::RefusingUrl("");
  view_.pattern = base + "/(*).jpg";
  view_.count = "2";
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/2] " + base + "/1.jpg", "ContentType: ", "] Size=0",
                                                  "[2/2] " + base + "/2.jpg", "ContentType: ", "] Size=0",
                                                  kHyphens, "] OK. "}));
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(view_.failures, (std::vector<std::string>{"1: " + base + "/1.jpg: connection refused",
                                                      "2: " + base + "/2.jpg: connection refused"}));
}

// A name that does not resolve (the reserved .invalid: nothing leaves the
// machine) is reported in words too.
TEST_F(BatchRunTest, HostThatDoesNotResolveIsReportedAsNotFound) {
  view_.pattern = "http://no-such-host.invalid/(*).jpg";
  view_.count = "1";
  run_.Click();
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(view_.failures,
            (std::vector<std::string>{"1: http://no-such-host.invalid/1.jpg: host not found"}));
}

// Every URL that gives nothing to save has a failure line with its reason,
// in words, and the results file's reason is the same.
TEST(BatchRunFailureReasons, EveryUrlThatGivesNothingSaysWhy) {
  const std::string png = "Content-Type: image/png";
  const std::string long_line = "X-Long: " + std::string(70 * 1024, 'a');
  std::vector<std::string> many_lines;  // each short, a head past 1 MiB in all
  for (int i = 0; i < 1100; ++i)
    many_lines.push_back("X-Line-" + std::to_string(i) + ": " + std::string(1000, 'b'));
  struct Case {
    const char* name;
    Script script;
    std::string reason;
  };
  const Case cases[] = {
      {"closed at once", Script().Close(), "no response"},
      // The receive bound (lowered below) passes in silence; the server
      // closes later.
      {"a status line begun, then silence", Script().Send("HTTP/1.1 2").StaySilent(1500),
       "timed out (no response)"},
      {"an empty body", Script().Send(HttpOk("", {png})), "empty body"},
      {"a header line past its bound", Script().Send(HttpOk("x", {png, long_line})),
       "response head too large"},
      {"a head past its bound", Script().Send(HttpOk("x", many_lines)), "response head too large"},
      {"a status line past its bound",
       Script().Send("HTTP/1.1 200 " + std::string(70 * 1024, 'o') + "\r\n\r\n"), "response head too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Play(c.script);
    OwnRun r(server.Url("/r"));
    r.run.FWorker->FVisitor->FReceiveTimeoutMs = 300;
    r.run.FOptions.Results = (r.dir.Path() / "results.jsonl").string();
    r.run.Click();
    EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + server.Url("/r") + ": " + c.reason});
    EXPECT_EQ(r.run.Summary().Failed, 1);
    const std::string results = test::ReadFile(r.dir.Path() / "results.jsonl");
    const auto first = nlohmann::json::parse(results.substr(0, results.find('\n')));
    EXPECT_EQ(first.value("reason", ""), c.reason) << results;
  }
}

TEST_F(BatchRunTest, FailSavesNoErrorPageAndShowsItsStatus) {
  server_.Play(Script().Send(
      HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 9", "Content-Type: text/html"}, "not found")));
  server_.Play(Script().Send(HttpOk("B", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*)");
  view_.count = "2";
  run_.FOptions.FailOnHttpError = true;
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/2] " + server_.Url("/g/1"), "ContentType: text/html",
                                                  "] HTTP 404", "[2/2] " + server_.Url("/g/2"),
                                                  "ContentType: image/png", "] Done.", kHyphens, "] OK. "}));
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(test::ReadFile(dir_.Path() / Files()[0]), "B");
  EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server_.Url("/g/1") + ": HTTP 404"});
}

// --accept-type: an answer of another type (after --sniff) saves nothing
// and fails the URL with its type, escaped as shown, and the list as given;
// one of the types is saved as ever, and */* takes every answer.
TEST(BatchRunAcceptType, AnswerOfAnotherTypeSavesNothingAndFails) {
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    bool sniff;
    std::string reason;  // "": saved
    std::string accept = "image/*,video/*";
  };
  const Case cases[] = {
      {"a login page",
       {"Content-Type: text/html; charset=utf-8"},
       "<html>",
       false,
       "text/html where image/*,video/* was expected"},
      {"an image", {"Content-Type: Image/PNG"}, png, false, ""},
      {"a video", {"Content-Type: video/mp4"}, "mp4", false, ""},
      {"no type", {}, png, false, "no content type where image/*,video/* was expected"},
      {"no type, sniffed", {}, png, true, ""},
      {"no type, nothing to sniff", {}, "<html>", true, "no content type where image/*,video/* was expected"},
      {"a table-less type, sniffed",
       {"Content-Type: application/octet-stream"},
       "%PDF-1.7",
       true,
       "application/pdf where image/*,video/* was expected"},
      {"the table before the bytes",
       {"Content-Type: text/html"},
       png,
       true,
       "text/html where image/*,video/* was expected"},
      {"the server's bytes",
       {"Content-Type: text/\x1b[31mred"},
       "x",
       false,
       "text/\\x1B[31mred where image/*,video/* was expected"},
      {"no type, */*", {}, "<html>", false, "", "*/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Play(Script().Send(test::HttpResponse(
        "HTTP/1.1 200 OK",
        [&] {
          std::vector<std::string> h = c.headers;
          h.push_back("Content-Length: " + std::to_string(c.body.size()));
          return h;
        }(),
        c.body)));
    OwnRun r(server.Url("/r"));
    r.run.FOptions.AcceptTypes = c.accept;
    r.run.FOptions.Sniff = c.sniff;
    r.run.FOptions.Results = (r.dir.Path() / "results.jsonl").string();
    r.run.Click();
    if (c.reason.empty()) {
      EXPECT_TRUE(r.view.failures.empty()) << r.view.failures.front();
      EXPECT_EQ(r.run.Summary().Saved, 1);
      EXPECT_EQ(test::FileNames(r.dir.Path()).size(), 2u);  // the file and the results
      continue;
    }
    EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + server.Url("/r") + ": " + c.reason});
    EXPECT_EQ(test::LastLines(r.view.memo, 3), (std::vector<std::string>{"] Size=0", kHyphens, "] OK. "}));
    EXPECT_EQ(r.run.Summary().Failed, 1);
    EXPECT_EQ(test::FileNames(r.dir.Path()), std::vector<std::string>{"results.jsonl"});
  }
}

// --until-missing: an answer of another type is a miss, so that a gallery
// whose missing pages answer 200 with a page ends.
TEST_F(BatchRunTest, UntilMissingCountsAnAnswerOfAnotherTypeAsAMiss) {
  server_.SetDefault(Script().Send(HttpOk("<html>", {"Content-Type: text/html"})));
  for (const char* body : {"a", "b"}) server_.Play(Script().Send(HttpOk(body, {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/m(*)");
  view_.count = "0";
  run_.FOptions.UntilMissing = 2;
  run_.FOptions.AcceptTypes = "image/*";
  // A series that would not end is stopped, and fails below.
  view_.on_process = [&] {
    if (server_.Requests().size() > 20) run_.RequestStop();
  };
  run_.Click();
  view_.on_process = nullptr;
  EXPECT_EQ(server_.Requests().size(), 4u);
  EXPECT_EQ(test::LastLines(view_.memo, 4),
            (std::vector<std::string>{"] Size=0", " End of series after 2 misses.", kHyphens, "] OK. "}));
  EXPECT_EQ(run_.Summary().Saved, 2);
  EXPECT_EQ(run_.Summary().Failed, 0);
  EXPECT_EQ(Files().size(), 2u);
}

}  // namespace
}  // namespace pixreel
