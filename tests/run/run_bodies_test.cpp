// How a body's framing and coding decide what is saved: lengths, chunks,
// gzip, a reset and a clean close.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/run_answers.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::BatchNamesTest;
using test::BatchRunTest;
using test::BodyOf;
using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::OwnRun;
using test::RequestsPerConnection;
using test::Script;
using test::TempDir;

// A body that inflates to less than was sent is still whole. Judged by comparing the saved bytes
// with the length on the wire, it would look cut short and be fetched again, so the connection
// count is the real check here. The explicit size of 23 is needed because the data holds NUL
// bytes, at the first of which a plain C string would end.
TEST_F(BatchRunTest, GzipBodySmallerThanItsCodedLengthIsFetchedOnce) {
  // Compressed data that inflates to fewer bytes than were sent: an
  // already-compressed image served with a gzip coding.
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x00\x00\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00", 23);
  // The default answer serves any number of requests, so a needless second fetch would be answered
  // too and show up in the count below.
  server_.SetDefault(Script().Send(HttpOk(gz, {"Content-Encoding: gzip", "Content-Type: image/jpeg"})));
  view_.pattern = server_.Url("/z.jpg");
  view_.count = "1";
  run_.Click();
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/1] " + server_.Url("/z.jpg"), "ContentType: image/jpeg",
                                                  "] Size=0", kHyphens, "] OK. "}));
}

// Frames a body as chunks whose sizes cycle through the table, then adds the zero chunk that ends
// it. Five bytes become a chunk of 1 and a chunk of 4; an empty body becomes the zero chunk alone.
// The 5 MiB body used below takes 14 full rounds and three more chunks, the last of 1425 bytes.
std::string Chunked(const std::string& body) {
  std::string out;
  const size_t sizes[] = {1, 4096, 70000, 300000};
  for (size_t at = 0, k = 0; at < body.size(); ++k) {
    // The last chunk shrinks to what is left. The loop condition keeps n at 1 or more, which
    // matters because a chunk of size zero would end the body early.
    const size_t n = std::min(sizes[k % 4], body.size() - at);
    char head[32];
    // Chunk sizes are written in hexadecimal: 70000 goes out as "11170".
    std::snprintf(head, sizeof head, "%zx\r\n", n);
    out += head + body.substr(at, n) + "\r\n";
    at += n;
  }
  return out + "0\r\n\r\n";
}

TEST_F(BatchRunTest, LargeBodiesOfEveryCodingAreSavedIntact) {
  const size_t kSize = 5 * 1024 * 1024;
  struct Case {
    const char* type;
    const char* extension;
    std::string body;
    std::string response;
  };
  std::vector<Case> cases;
  cases.push_back({"image/png", ".png", BodyOf(kSize, 1), ""});
  cases.back().response = HttpOk(cases.back().body, {"Content-Type: image/png"});
  cases.push_back({"image/gif", ".gif", BodyOf(kSize, 2), ""});
  cases.back().response =
      HttpResponse("HTTP/1.1 200 OK", {"Content-Type: image/gif", "Transfer-Encoding: chunked"},
                   Chunked(cases.back().body));
  cases.push_back({"image/bmp", ".bmp", BodyOf(kSize, 3), ""});
  cases.back().response =
      HttpOk(test::Gzip(cases.back().body), {"Content-Type: image/bmp", "Content-Encoding: gzip"});
  for (const auto& c : cases) server_.Play(Script().SendInPieces(c.response, 65536));
  view_.pattern = server_.Url("/big(*)");
  view_.count = "3";
  run_.Click();
  EXPECT_EQ(std::count(view_.memo.begin(), view_.memo.end(), "] Done."), 3) << view_.memo.size();
  EXPECT_EQ(std::count(view_.memo.begin(), view_.memo.end(), " Retry..."), 0);
  const auto files = Files();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& c : cases) {
    auto f = std::find_if(files.begin(), files.end(), [&](auto& n) { return n.ends_with(c.extension); });
    ASSERT_NE(f, files.end()) << c.type;
    EXPECT_EQ(test::ReadFile(dir_.Path() / *f), c.body) << c.type;
  }
}

// The first chunk is good and the second has "ZZ" where a hexadecimal size belongs. Without -f the
// five bytes decoded so far stay on disk and the memo says Done, yet the URL counts as failed;
// with -f the failure is the same but no file remains.
TEST_F(BatchNamesTest, DamagedBodyIsKeptButFailsAndFailKeepsNothing) {
  const std::string damaged = HttpResponse(
      "HTTP/1.1 200 OK", {"Content-Type: image/png", "Transfer-Encoding: chunked"}, "5\r\nhello\r\nZZ\r\n");
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "-f" : "plain");
    TempDir dir;
    view_.folder = dir.Str();
    view_.failures.clear();
    server_.Play(Script().Send(damaged));
    TRunOptions o;
    o.FailOnHttpError = fail;
    RunWith(o, server_.Url("/d"), "1");
    EXPECT_EQ(FileNames(dir.Path()).size(), fail ? 0u : 1u);
    EXPECT_EQ(view_.memo[2], fail ? "] Size=0" : "] Done.");
    EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server_.Url("/d") + ": chunked body damaged"});
    EXPECT_EQ(run_.Summary().Failed, 1);
  }
}

// A length past 2^31 is a length: a 3,000,000,000-byte answer cut after
// 1 MiB is short, so it is fetched again, tried again or continued, and
// the URL fails instead of saving the MiB. The next connection gets no
// answer, which ends every row.
TEST(BatchRunLength, LengthPast2GiBCutShortIsShort) {
  constexpr int64_t kCut = 1 << 20;
  struct Case {
    const char* name;
    bool cont;
    std::optional<int32_t> retries;
    size_t requests;
    std::string range;  // the second request's Range line, or ""
    std::string reason;
  };
  const Case cases[] = {
      {"fetched again", false, {}, 2, "", "no response"},
      {"--retry 0 reports it incomplete", false, 0, 1, "", "body incomplete"},
      {"--retry 1 tries again", false, 1, 2, "", "gave up after 2 tries: no response"},
      {"-C - continues it", true, {}, 2, "bytes=1048576-", "no response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Play(
        Script()
            .Send(HttpResponse(
                "HTTP/1.1 200 OK",
                {"Content-Length: 3000000000", "Accept-Ranges: bytes", "Content-Type: image/png"}, ""))
            .SendGenerated(kCut, "part of a large body ")
            .Close());
    OwnRun r(server.Url("/large.png"));
    r.run.FOptions.ContinueAt = c.cont;
    r.run.FOptions.Retries = c.retries;
    r.clock.retry_wait = [](double) {};
    r.run.Click();
    EXPECT_TRUE(r.Saved().empty());
    EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + server.Url("/large.png") + ": " + c.reason});
    EXPECT_EQ(r.run.Summary().Failed, 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.requests);
    if (requests.size() > 1) {
      if (c.range.empty())
        EXPECT_THAT(requests[1], Not(HasSubstr("Range:")));
      else
        EXPECT_THAT(requests[1], HasSubstr("\r\nRange: " + c.range + "\r\n"));
    }
  }
}

// A reset during the body keeps nothing of it, whatever its framing; a
// clean close after a body without a length is its end and keeps it. With
// -C - the bytes of a body cut short stay for the part that continues it.
TEST_F(BatchNamesTest, ResetDuringTheBodyKeepsNothingButACleanCloseKeepsIt) {
  const std::string body = BodyOf(1000, 3);
  const std::string gz = test::Gzip(BodyOf(100000, 4));
  const std::string ok = "HTTP/1.1 200 OK";
  const std::string png = "Content-Type: image/png";
  // The pause gives the client time to read what was sent, since a reset may discard data that is
  // still unread.
  auto reset_after = [](const std::string& response) { return Script().Send(response).Pause(100).Reset(); };
  struct Case {
    const char* name;
    bool cont;
    std::vector<Script> answers;
    std::string saved;   // "": nothing
    std::string reason;  // "": no failure
  };
  // The chunked row sends one complete chunk, 3e8 being 1000 in hexadecimal, but no zero chunk, so
  // the reset still falls inside the body. In the last row 500 bytes arrive before the reset, and
  // the 206 supplies bytes 500-999, both ends included, to make up the 1000.
  const Case cases[] = {
      {"no length, reset", false, {reset_after(HttpResponse(ok, {png}, body))}, "", "connection reset"},
      {"chunked, reset",
       false,
       {reset_after(HttpResponse(ok, {png, "Transfer-Encoding: chunked"}, "3e8\r\n" + body + "\r\n"))},
       "",
       "connection reset"},
      {"gzip, reset",
       false,
       {reset_after(HttpResponse(ok, {png, "Content-Encoding: gzip"}, gz.substr(0, gz.size() / 2)))},
       "",
       "connection reset"},
      {"no length, clean close", false, {Script().Send(HttpResponse(ok, {png}, body)).Close()}, body, ""},
      {"-C -: the part continues the bytes held",
       true,
       {reset_after(
            HttpResponse(ok, {png, "Content-Length: 1000", "Accept-Ranges: bytes"}, body.substr(0, 500))),
        Script().Send(HttpResponse("HTTP/1.1 206 Partial Content",
                                   {png, "Content-Range: bytes 500-999/1000", "Content-Length: 500"},
                                   body.substr(500)))},
       body,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    view_.folder = dir.Str();
    view_.failures.clear();
    // All answers are queued before the run starts; the continuing row uses its second one for the
    // follow-up request.
    for (const Script& answer : c.answers) server_.Play(answer);
    TRunOptions o;
    o.ContinueAt = c.cont;
    RunWith(o, server_.Url("/r"), "1");
    const auto names = FileNames(dir.Path());
    if (c.saved.empty()) {
      EXPECT_TRUE(names.empty());
      EXPECT_EQ(view_.memo[2], "] Size=0");
      EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server_.Url("/r") + ": " + c.reason});
    } else {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(test::ReadFile(dir.Path() / names[0]), c.saved);
      // Counted from the end, because a continued fetch may put further lines before its outcome.
      // The hyphens and the closing OK line come after it.
      EXPECT_EQ(view_.memo[view_.memo.size() - 3], "] Done.");
      EXPECT_TRUE(view_.failures.empty());
    }
  }
}

// Interim answers (1xx) before the answer are no part of the file: each URL
// saves the answer's body, the results name its status, and with
// --keep-alive both URLs go over one connection. A 101 nothing asked for,
// or interim heads past their bound, fail the URL and save nothing.
TEST(BatchRunInterim, InterimHeadsAreNotSavedAndA101Fails) {
  const std::string early =
      HttpResponse("HTTP/1.1 103 Early Hints",
                   {"Link: </s.css>; rel=preload", "Content-Type: text/css", "Content-Length: 99"}, "");
  const std::string go_on = HttpResponse("HTTP/1.1 100 Continue", {}, "");
  const std::string png = HttpOk("final body", {"Content-Type: image/png"});
  std::string endless;
  for (int i = 0; i < 100; ++i) endless += early;
  struct Case {
    const char* name;
    std::string answer;
    std::string reason;  // "": saved
  };
  const Case cases[] = {
      {"a 103", early + png, ""},
      {"a 100, then two 103", go_on + early + early + png, ""},
      {"a 101 not asked for",
       HttpResponse("HTTP/1.1 101 Switching Protocols", {"Upgrade: websocket", "Connection: Upgrade"}, "") +
           "frames",
       "protocol switch not asked for (HTTP 101)"},
      {"interim heads without end", endless + png, "response head too large"},
  };
  for (const Case& c : cases) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keep ? ", --keep-alive" : ""));
      LoopbackServer server;
      server.SetDefault(Script().Send(c.answer).ReadRequest().Send(c.answer).WaitForClientClose(10000));
      OwnRun r(server.Url("/(*)"), "2");
      const TempDir elsewhere;
      r.run.FOptions.KeepAlive = keep;
      r.run.FOptions.Results = (elsewhere.Path() / "results.jsonl").string();
      r.run.Click();
      std::istringstream in(test::ReadFile(r.run.FOptions.Results));
      std::vector<nlohmann::json> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
      ASSERT_EQ(lines.size(), 3u);
      if (c.reason.empty()) {
        EXPECT_EQ(r.Saved(), (std::vector<std::string>{"final body", "final body"}));
        EXPECT_TRUE(r.view.failures.empty()) << r.view.failures.front();
        for (size_t i = 0; i < 2; ++i) {
          EXPECT_EQ(lines[i]["status"], "HTTP/1.1 200 OK");
          EXPECT_EQ(lines[i]["content_type"], "image/png");
        }
        EXPECT_EQ(RequestsPerConnection(server), (keep ? std::vector<size_t>{2} : std::vector<size_t>{1, 1}));
      } else {
        EXPECT_TRUE(r.Saved().empty());
        EXPECT_EQ(r.view.failures, (std::vector<std::string>{"1: " + server.Url("/1") + ": " + c.reason,
                                                             "2: " + server.Url("/2") + ": " + c.reason}));
        for (size_t i = 0; i < 2; ++i) EXPECT_EQ(lines[i]["reason"], c.reason);
        EXPECT_EQ(server.ConnectionCount(), 2u);
      }
    }
  }
}

// A 204 or a 304 that announces a length ends at its head: it is no short
// body, so the URL is asked once, with and without --keep-alive and -f,
// and fails as an empty answer (a 304 under -f for its status). Three
// answers at most, then none: a run that asked again would still end.
TEST(BatchRunBodiless, BodilessStatusWithALengthIsAskedOnce) {
  for (const std::string status : {"204 No Content", "304 Not Modified"}) {
    for (bool keep : {false, true}) {
      for (bool fail : {false, true}) {
        SCOPED_TRACE(status + (keep ? ", --keep-alive" : "") + (fail ? ", -f" : ""));
        const std::string answer =
            HttpResponse("HTTP/1.1 " + status, {"Content-Length: 350", "Content-Type: image/png"}, "");
        LoopbackServer server;
        for (int i = 0; i < 3; ++i)
          server.Play(keep ? Script().Send(answer).ReadRequest().Send(answer).WaitForClientClose(10000)
                           : Script().Send(answer).Close());
        OwnRun r(server.Url("/n.png"));
        r.run.FOptions.KeepAlive = keep;
        r.run.FOptions.FailOnHttpError = fail;
        r.run.Click();
        EXPECT_LE(server.Requests().size(), 2u);
        EXPECT_TRUE(r.Saved().empty());
        const std::string reason = fail && status.starts_with("304") ? "HTTP 304" : "empty body";
        EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + server.Url("/n.png") + ": " + reason});
        EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " Retry..."), 0);
      }
    }
  }
}

// "Chunked" in any case is decoded by the exchange and judged by the run
// with the same rule; a length beside it measures nothing.
TEST_F(BatchNamesTest, ChunkedInAnyCaseIsDecodedAndJudgedAlike) {
  // The sound body decodes to 5 + 6 = 11 bytes and takes 26 on the wire. Either is less than the
  // Content-Length of 100, so a run that went by that length would call the body short.
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    std::string saved;
    std::vector<std::string> failures;
  };
  const std::string whole = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  const std::string url = server_.Url("/c");
  const Case cases[] = {
      {"capitalised", {"Transfer-Encoding: Chunked"}, whole, "hello world", {}},
      {"capitals, damaged",
       {"Transfer-Encoding: CHUNKED"},
       "5\r\nhello\r\nZZ\r\n",
       "hello",
       {"1: " + url + ": chunked body damaged"}},
      {"with a longer length",
       {"Transfer-Encoding: chunked", "Content-Length: 100"},
       whole,
       "hello world",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    view_.folder = dir.Str();
    view_.failures.clear();
    // The server is shared by all rows, so requests are counted as a difference. Exactly one more
    // proves that neither the odd length nor the damage led to another fetch.
    const size_t requests_before = server_.Requests().size();
    std::vector<std::string> headers = c.headers;
    headers.push_back("Content-Type: image/png");
    // Closing ends the connection after the body, so a reader still waiting for 100 bytes would
    // see an end instead of hanging.
    server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", headers, c.body)).Close());
    RunWith(TRunOptions{}, url, "1");
    EXPECT_EQ(server_.Requests().size(), requests_before + 1);
    const auto names = FileNames(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(test::ReadFile(dir.Path() / names[0]), c.saved);
    EXPECT_EQ(view_.failures, c.failures);
  }
}

}  // namespace
}  // namespace pixreel
