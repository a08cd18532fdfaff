// --split: one body over several connections at once, each range checked,
// against a server that answers each range as a row of the table says.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/run_fixture.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using test::BodyOf;
using test::HttpResponse;
using test::LoopbackServer;
using test::OwnRun;
using test::Script;

constexpr int64_t kMin = int64_t{128} * 1024;
// The first answer's pieces: slow enough that its connection still reads
// when the ranges' answers come.
constexpr size_t kPiece = size_t{16} * 1024;
constexpr int64_t kLength = 8 * kMin;  // four ranges of two kMin

// The Range line's first and last byte, or nothing.
std::optional<std::pair<int64_t, int64_t>> RangeAsked(const std::string& Request) {
  const std::string line = "\r\nRange: bytes=";
  const size_t at = Request.find(line);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + line.size();
  const size_t dash = Request.find('-', from);
  const size_t end = Request.find("\r\n", dash);
  return std::pair{std::stoll(Request.substr(from, dash - from)),
                   std::stoll(Request.substr(dash + 1, end - dash - 1))};
}

std::vector<std::string> RangeLines(const LoopbackServer& Server) {
  std::vector<std::string> lines;
  for (const std::string& request : Server.Requests())
    if (const auto range = RangeAsked(request))
      lines.push_back(std::to_string(range->first) + "-" + std::to_string(range->second));
  return lines;
}

Script Partial(const std::string& Body, int64_t From, int64_t To) {
  const auto n = static_cast<size_t>(To - From + 1);
  return Script().Send(HttpResponse(
      "HTTP/1.1 206 Partial Content",
      {"Content-Length: " + std::to_string(n), "Content-Range: bytes " + std::to_string(From) + "-" +
                                                   std::to_string(To) + "/" + std::to_string(Body.size())},
      Body.substr(static_cast<size_t>(From), n)));
}

// A range's answer: of the body, the bytes asked for, and how many times
// a range starting there was asked before.
using TRangeAnswer = std::function<Script(const std::string& Body, int64_t From, int64_t To, int Asked)>;

Script Good(const std::string& Body, int64_t From, int64_t To, int) { return Partial(Body, From, To); }

struct SplitCase {
  const char* name;
  TRangeAnswer range = Good;
  std::vector<std::string> first_headers{"Accept-Ranges: bytes"};
  std::string body = BodyOf(kLength, 7);
  std::string sent{};  // what the first answer sends of the body; empty: the body
  int64_t min_size = kMin;
  int32_t split = 4;
  std::optional<int32_t> retries{};
  int32_t per_host = 0;
  // The connections the server sees, at least and at most.
  size_t fewest = 1;
  size_t most = 1;
  // The Range lines, when the ranges are known.
  std::optional<std::vector<std::string>> ranges{};
  // The memo's " Retry..." lines, when they are known.
  std::optional<std::ptrdiff_t> retry_lines = 0;
};

// The three ranges a body of kLength splits into past the first one.
const std::vector<std::string> kThreeRanges{"262144-524287", "524288-786431", "786432-1048575"};

TEST(SplitRun, RangesAreCheckedAndTheBodyIsSavedWhole) {
  const SplitCase cases[] = {
      {.name = "four ranges at once", .fewest = 4, .most = 4, .ranges = kThreeRanges},
      {.name = "another range than asked drops the split",
       .range = [](const std::string& b, int64_t f, int64_t t,
                   int) { return Partial(b, f - 1000, t - 1000); },
       .fewest = 2,
       .most = 5,
       .retry_lines = std::nullopt},
      {.name = "a shorter range than asked drops the split",
       .range = [](const std::string& b, int64_t f, int64_t t, int) { return Partial(b, f, t - 1000); },
       .fewest = 2,
       .most = 5,
       .retry_lines = std::nullopt},
      {.name = "a 200 to a range drops the split",
       .range = [](const std::string& b, int64_t, int64_t,
                   int) { return Script().Send(test::HttpOk(b, {"Accept-Ranges: bytes"})); },
       .fewest = 2,
       .most = 5,
       .retry_lines = std::nullopt},
      {.name = "a range cut short is tried again from where it ended, alone",
       .range =
           [](const std::string& b, int64_t f, int64_t t, int asked) {
             if (f != 524288 || asked > 0) return Partial(b, f, t);
             // Its length announced, half of it sent.
             return Script()
                 .Send(HttpResponse("HTTP/1.1 206 Partial Content",
                                    {"Content-Length: " + std::to_string(t - f + 1),
                                     "Content-Range: bytes " + std::to_string(f) + "-" + std::to_string(t) +
                                         "/" + std::to_string(b.size())},
                                    b.substr(static_cast<size_t>(f), 1000)))
                 .Close();
           },
       .retries = 2,
       .fewest = 5,
       .most = 5,
       .ranges =
           std::vector<std::string>{"262144-524287", "524288-786431", "786432-1048575", "525288-786431"},
       .retry_lines = 1},
      {.name = "a 503 to a range is tried again",
       .range =
           [](const std::string& b, int64_t f, int64_t t, int asked) {
             if (f != 786432 || asked > 0) return Partial(b, f, t);
             return Script().Send(HttpResponse("HTTP/1.1 503 Busy", {"Content-Length: 0"}, "")).Close();
           },
       .retries = 1,
       .fewest = 5,
       .most = 5,
       .ranges =
           std::vector<std::string>{"262144-524287", "524288-786431", "786432-1048575", "786432-1048575"},
       .retry_lines = 1},
      {.name = "--per-host bounds the ranges' connections",
       .per_host = 2,
       .fewest = 4,
       .most = 4,
       .ranges = kThreeRanges},
      {.name = "a body under twice the smallest range is not split",
       .body = BodyOf(2 * kMin - 1, 7),
       .fewest = 1,
       .most = 1,
       .ranges = std::vector<std::string>{}},
      {.name = "without Accept-Ranges a body is not split",
       .first_headers = {},
       .fewest = 1,
       .most = 1,
       .ranges = std::vector<std::string>{}},
      {.name = "a gzip body is not split",
       .first_headers = {"Accept-Ranges: bytes", "Content-Encoding: gzip"},
       .body = BodyOf(size_t{256} * 1024, 3),
       .sent = test::Gzip(BodyOf(size_t{256} * 1024, 3)),
       .min_size = 1024,
       .fewest = 1,
       .most = 1,
       .ranges = std::vector<std::string>{}},
      {.name = "without --split nothing changes",
       .split = 1,
       .fewest = 1,
       .most = 1,
       .ranges = std::vector<std::string>{}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server{LoopbackServer::Concurrent{}};
    const std::string sent = c.sent.empty() ? c.body : c.sent;
    std::vector<std::string> head = c.first_headers;
    head.push_back("Content-Length: " + std::to_string(sent.size()));
    const Script first = Script().SendInPieces(HttpResponse("HTTP/1.1 200 OK", head, sent), kPiece, 1);
    std::mutex mu;
    std::map<int64_t, int> asked;
    server.Choose([&](const std::string& request) -> std::optional<Script> {
      const auto range = RangeAsked(request);
      if (!range) return first;
      int before;
      {
        std::lock_guard<std::mutex> lock(mu);
        before = asked[range->first]++;
      }
      return c.range(c.body, range->first, range->second, before);
    });
    OwnRun r(server.Url("/f.bin"));
    r.run.FOptions.Split = c.split;
    r.run.FOptions.MinSplitSize = c.min_size;
    r.run.FOptions.Retries = c.retries;
    r.run.FOptions.PerHost = c.per_host;
    r.clock.retry_wait = [](double) {};
    r.run.Click();
    EXPECT_EQ(r.Saved(), std::vector<std::string>{c.body});
    EXPECT_THAT(r.view.memo, ::testing::Contains("] Done."));
    EXPECT_GE(server.ConnectionCount(), c.fewest);
    EXPECT_LE(server.ConnectionCount(), c.most);
    if (c.ranges) {
      EXPECT_THAT(RangeLines(server), ::testing::UnorderedElementsAreArray(*c.ranges));
    }
    if (c.retry_lines) {
      EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " Retry..."), *c.retry_lines);
    }
    if (c.per_host > 0) {
      EXPECT_LE(server.PeakConnectionsAtRequests(), static_cast<size_t>(c.per_host));
    }
  }
}

// A range that fails for good leaves a file with a gap: nothing is saved
// under its name, and the URL fails as a short body does.
TEST(SplitRun, ARangeThatKeepsFailingSavesNothing) {
  LoopbackServer server{LoopbackServer::Concurrent{}};
  const std::string body = BodyOf(kLength, 5);
  server.Choose([&](const std::string& request) -> std::optional<Script> {
    const auto range = RangeAsked(request);
    if (!range)
      return Script().SendInPieces(
          HttpResponse("HTTP/1.1 200 OK",
                       {"Accept-Ranges: bytes", "Content-Length: " + std::to_string(kLength)}, body),
          kPiece, 1);
    if (range->first >= 786432) return Script().Reset();
    return Partial(body, range->first, range->second);
  });
  OwnRun r(server.Url("/f.bin"));
  r.run.FOptions.Split = 4;
  r.run.FOptions.MinSplitSize = kMin;
  r.run.FOptions.Retries = 1;
  r.clock.retry_wait = [](double) {};
  r.run.Click();
  EXPECT_TRUE(r.Saved().empty());
  EXPECT_THAT(r.view.memo, ::testing::Contains("] Size=0"));
  EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " Retry..."), 1);
  ASSERT_EQ(r.view.failures.size(), 1u);
  EXPECT_THAT(r.view.failures[0], ::testing::HasSubstr("of 1,048,576 bytes"));
  // The first try and each range once, the failing one twice.
  EXPECT_EQ(server.ConnectionCount(), 5u);
}

}  // namespace
}  // namespace pixreel
