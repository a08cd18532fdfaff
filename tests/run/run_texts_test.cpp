// The texts the view is shown: progress in the status text, and a
// server's bytes escaped wherever they appear.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/shown_text.h"
#include "support/run_fixture.h"

namespace pixreel {
namespace {

using test::BatchRunTest;
using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::OwnRun;
using test::Redirect;
using test::Script;

TEST_F(BatchRunTest, ProgressTextsEndBeforeTheNextStatusText) {
  server_.SetDefault(
      Script().SendInPieces(HttpOk(std::string(40000, 'p'), {"Content-Type: image/png"}), 4000, 20));
  view_.pattern = server_.Url("/p(*)");
  view_.count = "2";
  run_.Click();
  // Each URL: the connecting text, then only progress texts of that URL.
  int url = 0, progress = 0;
  for (const auto& t : view_.status_history) {
    if (t.starts_with(" 正在连接 ")) {
      ++url;
    } else if (t != " 完成") {
      ++progress;
      EXPECT_TRUE(t.starts_with("[" + std::to_string(url) + "/2] 已下载: ")) << t;
    }
  }
  EXPECT_EQ(url, 2);
  EXPECT_GT(progress, 0);
  EXPECT_EQ(view_.status_history.back(), " 完成");
}

// The status as data: what a front end words, and what a progress line
// with speed and time left reads. Each URL connects, then receives its
// body of the length announced; the end tells the whole run's figures.
TEST_F(BatchRunTest, StatusRecordsCarryTheUrlTheFiguresAndTheRunsBytes) {
  constexpr int64_t kBody = 40000;
  server_.SetDefault(Script().SendInPieces(
      HttpOk(std::string(static_cast<size_t>(kBody), 'p'), {"Content-Type: image/png"}), 4000, 20));
  view_.pattern = server_.Url("/p(*)");
  view_.count = "2";
  run_.Click();
  using A = TRunStatus::TActivity;
  ASSERT_FALSE(view_.statuses.empty());
  int url = 0, receiving = 0;
  for (const TRunStatus& s : view_.statuses) {
    if (s.Activity == A::Connecting) {
      ++url;
      EXPECT_EQ(s.Url, server_.Url("/p" + std::to_string(url)));
      continue;
    }
    if (s.Activity == A::Done) continue;
    ++receiving;
    EXPECT_EQ(s.Url, server_.Url("/p" + std::to_string(url)));
    EXPECT_EQ(s.Current, url);
    EXPECT_EQ(s.Total, 2);
    EXPECT_EQ(s.Announced, kBody);
    EXPECT_LE(s.Received, kBody);
    EXPECT_LE(s.Run.Bytes, kBody * url);
  }
  EXPECT_EQ(url, 2);
  EXPECT_GT(receiving, 0);
  const TRunStatus& done = view_.statuses.back();
  EXPECT_EQ(done.Activity, A::Done);
  EXPECT_EQ(done.Run.Ended, 2);
  EXPECT_EQ(done.Run.Urls, 2);
  EXPECT_EQ(done.Run.Bytes, 2 * kBody);
  EXPECT_GT(done.Run.Seconds, 0);
  EXPECT_GT(done.Run.BytesPerSecond(), 0);
}

// Bytes a server sends that the memo, the status text or a failure line
// shows (a Location, a content coding) are escaped as the ContentType line
// is: none can start a line, move the cursor or drive a terminal.
TEST(BatchRunServerBytes, ShownEscapedInEveryTextTheViewGets) {
  const std::string hostile = "?\x1b]0;title\x07\r] Done.\x1b[2J";
  const std::string shown = "?\\x1B]0;title\\x07\\x0D] Done.\\x1B[2J";
  const std::string png = "Content-Type: image/png";
  struct Seen {
    std::string memo, status, failure;  // each empty: not looked for
  };
  struct Case {
    const char* name;
    int32_t jobs;
    std::function<Seen(LoopbackServer& a, LoopbackServer& b)> play;
  };
  const Case cases[] = {
      {"a Location in the Redirect line", 1,
       [&](LoopbackServer& a, LoopbackServer& b) {
         a.Play(Script().Send(Redirect(302, b.Url("/x") + hostile)));
         b.SetDefault(Script().Send(HttpOk("B", {png})));
         return Seen{" Redirect: " + b.Url("/x") + shown, "", ""};
       }},
      {"a content type in the memo, a body cut by a reset in the failure line", 1,
       [&](LoopbackServer& a, LoopbackServer&) {
         // The reset drops the body: its reason is the socket's, and the
         // server's coding does not reach the line.
         a.Play(Script()
                    .Send(HttpResponse("HTTP/1.1 200 OK",
                                       {"Content-Type: x" + hostile, "Content-Encoding: x" + hostile}, "abc"))
                    .Pause(100)
                    .Reset());
         // The content type ends at its ";".
         return Seen{"ContentType: x" + shown.substr(0, shown.find(';')), "",
                     "1: " + a.Url("/g/1") + ": connection reset"};
       }},
      {"a hop in the status text of the head", 2,
       [&](LoopbackServer& a, LoopbackServer& b) {
         // URL 1 ends while URL 2's hop has not answered yet: URL 2 becomes
         // the head and the status text names its hop.
         a.Route("/g/1", Script().Pause(300).Send(HttpOk("A", {png})));
         a.Route("/g/2", Script().Send(Redirect(302, b.Url("/y") + hostile)));
         b.SetDefault(Script().Pause(1500).Send(HttpOk("B", {png})));
         return Seen{" Redirect: " + b.Url("/y") + shown, " 正在连接 " + b.Url("/y") + shown, ""};
       }},
  };
  auto controls = [](const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
      if (std::any_of(t.begin(), t.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return t;
    return std::string();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer a(LoopbackServer::Concurrent{}), b;
    const Seen e = c.play(a, b);
    OwnRun r(a.Url("/g/(*)"));
    r.view.count = std::to_string(c.jobs);
    r.run.FOptions.FollowRedirects = true;
    r.run.FOptions.Jobs = c.jobs;
    r.run.Click();
    EXPECT_EQ(controls(r.view.memo), "");
    EXPECT_EQ(controls(r.view.status_history), "");
    EXPECT_EQ(controls(r.view.failures), "");
    if (!e.memo.empty()) {
      EXPECT_THAT(r.view.memo, testing::Contains(e.memo));
    }
    if (!e.status.empty()) {
      EXPECT_THAT(r.view.status_history, testing::Contains(e.status));
    }
    if (!e.failure.empty()) {
      EXPECT_EQ(r.view.failures, std::vector<std::string>{e.failure});
    }
  }
}

TEST(BatchRunHelpers, ServerTextsAsShown) {
  using namespace std::string_literals;
  struct Case {
    std::string text, shown, logged;
  };
  const Case cases[] = {
      {"image/png", "image/png", "image/png"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d", "a\nb\rc\td"},
      {"\x1b[31mred", "\\x1B[31mred", "\\x1B[31mred"},
      {"\x00\x01\x1f"s, "\\x00\\x01\\x1F", "\\x00\\x01\\x1F"},
      {"del\x7f", "del\\x7F", "del\x7f"},
      {" ~\\x1B", " ~\\x1B", " ~\\x1B"},
      {"图 \xff\x80", "图 \xff\x80", "图 \xff\x80"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownText(c.text), c.shown) << c.text;
    EXPECT_EQ(ShownLogText(c.text), c.logged) << c.text;
  }
}

}  // namespace
}  // namespace pixreel
