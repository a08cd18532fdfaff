// What every request of a run carries: the user's agent, Referer, -H
// lines and cookies, and the whole URL for a proxy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/ports.h"
#include "support/run_fixture.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;

using test::BatchRunTest;
using test::HttpOk;
using test::Script;

// Sets both options before Click and checks both requests, so a value used only for the first
// would be noticed.
TEST_F(BatchRunTest, UserAgentAndRefererOptionsReplaceTheDefaultsInEveryRequest) {
  server_.Play(Script().Send(HttpOk("A", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk("B", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*)");
  view_.count = "2";
  run_.FOptions.UserAgent = "agent/2";
  run_.FOptions.Referer = "http://gallery.example/";
  run_.Click();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    // The line breaks on both sides make this match a whole header line, not a part of a longer
    // value.
    EXPECT_THAT(r, HasSubstr("\r\nUser-Agent: agent/2\r\n"));
    EXPECT_THAT(r, HasSubstr("\r\nReferer: http://gallery.example/\r\n"));
  }
}

// Covers three uses of a header option: "X-Token: t1" adds a line, "Accept-Encoding:" with no
// value takes the default line out, and "user-agent: h/1" replaces the default agent, spelled as
// given.
TEST_F(BatchRunTest, HeaderOptionsReachTheHeadOfEveryRequest) {
  server_.Play(Script().Send(HttpOk("A", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk("B", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*)");
  view_.count = "2";
  run_.FOptions.Headers = {"X-Token: t1", "Accept-Encoding:", "user-agent: h/1"};
  run_.Click();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The whole head is compared, which also fixes the order: the replaced agent keeps the default's
  // place before Host, and the added line comes last, after Connection.
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i], "GET /g/" + std::to_string(i + 1) +
                               " HTTP/1.1\r\n"
                               "Accept: */*\r\n"
                               "Accept-Language: zh-CN,en;q=0.5\r\n"
                               "user-agent: h/1\r\n"
                               "Host: 127.0.0.1\r\n"
                               "Connection: Close\r\n"
                               "X-Token: t1\r\n"
                               "\r\n");
}

// -b text and a Netscape file: the cookies for the URL's host go into the
// jar before its first request, once, so a cookie the server sets wins.
TEST_F(BatchRunTest, CookieOptionsReachTheCookieLineOfEveryRequest) {
  // Of the three cookies only f=2 may be sent: the second is marked secure and the requests are
  // plain HTTP, and the third belongs to another host.
  const std::string file = dir_.Write("jar/cookies.txt",
                                      "# Netscape HTTP Cookie File\n"
                                      "127.0.0.1\tFALSE\t/\tFALSE\t0\tf\t2\n"
                                      "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\t3\n"
                                      ".other.org\tTRUE\t/\tFALSE\t0\tother\t4\n")
                               .string();
  // The server sets t, which the options also set. Request 1 still carries t=1, and request 2 must
  // carry t=server.
  server_.Play(Script().Send(HttpOk("A", {"Content-Type: image/png", "Set-Cookie: t=server"})));
  server_.Play(Script().Send(HttpOk("B", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*)");
  view_.count = "2";
  view_.folder = (dir_.Path() / "out").string();
  // One entry is cookie text and the other a file's path, and both end up in the same Cookie line.
  run_.FOptions.Cookies = {"t=1; u=2", file};
  run_.Click();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Matching through the blank line that ends the head proves that no further cookie follows f=2.
  EXPECT_THAT(requests[0], HasSubstr("\r\nConnection: Close\r\nCookie: t=1;u=2;f=2\r\n\r\n"));
  // The options are not put in again for the second URL, or t would be back at 1. The new value
  // keeps t's place in the line.
  EXPECT_THAT(requests[1], HasSubstr("\r\nConnection: Close\r\nCookie: t=server;u=2;f=2\r\n\r\n"));
}

// The named file was never made. The run must end as Failed with one error naming it, and not go
// on without the cookies.
TEST_F(BatchRunTest, CookieFileThatCannotBeReadEndsTheRunBeforeAnyFetch) {
  view_.pattern = server_.Url("/g/(*)");
  run_.FOptions.Cookies = {(dir_.Path() / "gone.txt").string()};
  run_.Click();
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Failed);
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_THAT(view_.errors[0], HasSubstr("gone.txt"));
  // No URL line was added, so the run ended before its first URL.
  EXPECT_EQ(view_.memo, std::vector<std::string>{"Memo1"});
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// Runs twice on the same object, first directly and then with Proxy set, and compares both heads
// in full.
TEST_F(BatchRunTest, ProxyOptionSendsTheProxyTheWholeUrlAndWithoutItTheHeadIsAsBefore) {
  server_.Play(Script().Send(HttpOk("direct", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk("proxied", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*).png");
  view_.count = "1";
  run_.Click();
  // Through the proxy: a URL whose own port refuses connections.
  const std::string origin = test::RefusingUrl("/g/1.png");
  view_.pattern = origin;
  // The test server plays the proxy. The URL's own port refuses connections, so the second request
  // can have reached this server only by way of the proxy option.
  run_.FOptions.Proxy = server_.HostPort();
  run_.Click();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Shared by both expected heads, so the request line is the only place where they may differ:
  // the path alone when direct, the whole URL through the proxy.
  const std::string rest =
      "\r\nAccept: */*\r\nAccept-Language: zh-CN,en;q=0.5\r\nAccept-Encoding: gzip\r\n"
      "User-Agent: Opera/9.80 (Windows NT 5.1; U; zh-cn) Presto/2.5.24 Version/10.54\r\n"
      "Host: 127.0.0.1\r\nConnection: Close\r\n\r\n";
  EXPECT_EQ(requests[0], "GET /g/1.png HTTP/1.1" + rest);
  EXPECT_EQ(requests[1], "GET " + origin + " HTTP/1.1" + rest);
  std::vector<std::string> saved;
  for (const auto& f : Files()) saved.push_back(test::ReadFile(dir_.Path() / f));
  // Sorted by content, so the check does not depend on the order in which the files are listed.
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"direct", "proxied"}));
}

}  // namespace
}  // namespace pixreel
