// --split: one body over several connections at once, each range checked,
// against a server that answers each range as a row of the table says.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "app/run/output/part_file.h"
#include "app/run/output/part_record.h"
#include "app/run/url/range_plan.h"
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

// The Range line's first and last byte (-1: to the end), or nothing.
std::optional<std::pair<int64_t, int64_t>> RangeAsked(const std::string& Request) {
  const std::string line = "\r\nRange: bytes=";
  const size_t at = Request.find(line);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + line.size();
  const size_t dash = Request.find('-', from);
  const size_t end = Request.find("\r\n", dash);
  return std::pair{std::stoll(Request.substr(from, dash - from)),
                   end == dash + 1 ? int64_t{-1} : std::stoll(Request.substr(dash + 1, end - dash - 1))};
}

// Each request's range as "A-B", or "A-" for one to the end.
std::vector<std::string> RangeLines(const LoopbackServer& Server) {
  std::vector<std::string> lines;
  for (const std::string& request : Server.Requests())
    if (const auto range = RangeAsked(request))
      lines.push_back(std::to_string(range->first) + "-" +
                      (range->second < 0 ? std::string() : std::to_string(range->second)));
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
    r.view.wants_log = true;
    r.run.Click();
    EXPECT_EQ(r.Saved(), std::vector<std::string>{c.body});
    // The first connection cut at its range's end, or a range dropped
    // with the split, is no failed write.
    EXPECT_THAT(r.view.Log(), ::testing::Not(::testing::HasSubstr("Writing Error")));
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
// under its name, and the URL fails as a short body does. Under -C - the
// part stays with each range's progress, and the next run fetches only
// the range that failed.
TEST(SplitRun, ARangeThatKeepsFailingSavesNothing) {
  for (const bool part : {false, true}) {
    SCOPED_TRACE(part ? "-C -" : "without -C");
    LoopbackServer server{LoopbackServer::Concurrent{}};
    const std::string body = BodyOf(kLength, 5);
    std::atomic<bool> failing{true};
    server.Choose([&](const std::string& request) -> std::optional<Script> {
      const auto range = RangeAsked(request);
      if (!range)
        return Script().SendInPieces(
            HttpResponse(
                "HTTP/1.1 200 OK",
                {"Accept-Ranges: bytes", "ETag: \"e\"", "Content-Length: " + std::to_string(kLength)}, body),
            kPiece, 1);
      if (range->first >= 786432 && failing) return Script().Reset();
      return Partial(body, range->first, range->second < 0 ? kLength - 1 : range->second);
    });
    OwnRun r(server.Url("/f.bin"));
    r.run.FOptions.Split = 4;
    r.run.FOptions.MinSplitSize = kMin;
    r.run.FOptions.Retries = 1;
    r.run.FOptions.ContinueAt = part;
    r.clock.retry_wait = [](double) {};
    r.run.Click();
    EXPECT_TRUE(r.Saved().empty());
    EXPECT_THAT(r.view.memo, ::testing::Contains("] Size=0"));
    EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " Retry..."), 1);
    ASSERT_EQ(r.view.failures.size(), 1u);
    EXPECT_THAT(r.view.failures[0], ::testing::HasSubstr("of 1,048,576 bytes"));
    // The first try and each range once, the failing one twice.
    EXPECT_EQ(server.ConnectionCount(), 5u);
    EXPECT_EQ(test::FileNames(r.dir.Path()).size(), part ? 2u : 0u);
    if (!part) continue;

    failing = false;
    r.run.Click();
    EXPECT_EQ(r.Saved(), std::vector<std::string>{body});
    EXPECT_EQ(test::FileNames(r.dir.Path()).size(), 1u);
    ASSERT_EQ(server.ConnectionCount(), 6u);
    EXPECT_THAT(server.Requests().back(),
                ::testing::HasSubstr("\r\nRange: bytes=786432-\r\nIf-Range: \"e\"\r\n"));
  }
}

// -C - --split across runs: the part an earlier run left (laid down as a
// kill leaves it: the file at its whole length, bytes where the record says
// and others elsewhere) goes on as its ranges, each asked for from its next
// byte, the first try with If-Range from the first range not whole; a 200 to
// it (another ETag), a plan that does not fit, or one connection go as the
// rows say.
TEST(SplitRun, APartOfRangesGoesOnFromEachRangesNextByte) {
  const std::string body = BodyOf(kLength, 8);
  const std::string changed = BodyOf(kLength, 9);
  const TRangePlan four = PlanRanges(kLength, 4, kMin);
  auto held = [&](std::vector<int64_t> Held) {
    TRangePlan plan = four;
    for (size_t i = 0; i < plan.size(); ++i) plan[i].Held = Held[i];
    return plan;
  };
  struct Case {
    const char* name;
    TRangePlan plan;                           // as the record has it
    std::vector<TPartRecord::TSpan> ranges{};  // the record's ranges, when not the plan's
    int32_t split = 4;
    std::string tag = "\"v1\"";      // the server's
    std::vector<std::string> asked;  // the Range lines
  };
  // The first request asks with If-Range just where the record is
  // believed: in every row but those of the ranges given apart.
  const Case cases[] = {
      {.name = "every range from its next byte",
       .plan = held({1000, 2000, 3000, 4000}),
       .asked = {"1000-", "264144-524287", "527288-786431", "790432-1048575"}},
      {.name = "ranges whole are not asked for",
       .plan = held({262144, 262144, 131072, 0}),
       .asked = {"655360-", "786432-1048575"}},
      {.name = "nothing held yet: from byte 0 with If-Range",
       .plan = held({0, 0, 0, 5}),
       .asked = {"0-", "262144-524287", "524288-786431", "786437-1048575"}},
      {.name = "another ETag: a 200, planned anew",
       .plan = held({1000, 2000, 3000, 4000}),
       .tag = "\"v2\"",
       .asked = {"1000-", "262144-524287", "524288-786431", "786432-1048575"}},
      {.name = "a plan with a gap is no record",
       .plan = held({1000, 2000, 3000, 4000}),
       .ranges = {{0, 262144}, {262145, 1048576}},
       .asked = {"262144-524287", "524288-786431", "786432-1048575"}},
      {.name = "a plan short of the length is no record",
       .plan = held({1000, 0, 0, 0}),
       .ranges = {{0, 262144}, {262144, 524288}},
       .asked = {"262144-524287", "524288-786431", "786432-1048575"}},
      {.name = "a part of one connection goes on as one range",
       .plan = {{.Start = 0, .End = kLength - 1, .Held = 300000}},
       .asked = {"300000-"}},
      {.name = "without --split the bytes from byte 0 go on as one body",
       .plan = held({262144, 2000, 3000, 4000}),
       .split = 1,
       .asked = {"264144-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server{LoopbackServer::Concurrent{}};
    const std::string& now = c.tag == "\"v1\"" ? body : changed;
    // A server that serves ranges as RFC 9110 has it: If-Range of another
    // tag gets the whole body.
    server.Choose([&](const std::string& request) -> std::optional<Script> {
      const auto range = RangeAsked(request);
      const bool other = request.find("\r\nIf-Range: ") != std::string::npos &&
                         request.find("\r\nIf-Range: " + c.tag + "\r\n") == std::string::npos;
      const std::string tag = "ETag: " + c.tag;
      if (!range || other)
        return Script().SendInPieces(
            HttpResponse("HTTP/1.1 200 OK",
                         {"Accept-Ranges: bytes", tag, "Content-Length: " + std::to_string(now.size())}, now),
            kPiece, 1);
      const int64_t to = range->second < 0 ? kLength - 1 : range->second;
      const auto n = static_cast<size_t>(to - range->first + 1);
      return Script().SendInPieces(
          HttpResponse("HTTP/1.1 206 Partial Content",
                       {tag, "Content-Length: " + std::to_string(n),
                        "Content-Range: bytes " + std::to_string(range->first) + "-" + std::to_string(to) +
                            "/" + std::to_string(kLength)},
                       now.substr(static_cast<size_t>(range->first), n)),
          kPiece, 1);
    });
    const std::string url = server.Url("/f.bin");
    OwnRun r(url);
    const std::string name = TPartFile::NameFor(url);
    // Bytes that are not the body where the record holds none.
    std::string file(static_cast<size_t>(kLength), 'x');
    for (const TRangeProgress& range : c.plan)
      file.replace(static_cast<size_t>(range.Start), static_cast<size_t>(range.Held),
                   body.substr(static_cast<size_t>(range.Start), static_cast<size_t>(range.Held)));
    TPartRecord record;
    record.Url = url;
    record.Length = kLength;
    record.ETag = "\"v1\"";
    record.Held = HeldSpans(c.plan);
    if (c.plan.size() > 1) record.Ranges = c.ranges.empty() ? RangeSpans(c.plan) : c.ranges;
    test::WriteFile(r.dir.Path() / name, file);
    test::WriteFile(r.dir.Path() / (name + ".json"), PartRecordText(record));
    r.run.FOptions.ContinueAt = true;
    r.run.FOptions.Split = c.split;
    r.run.FOptions.MinSplitSize = kMin;
    r.run.Click();
    EXPECT_EQ(r.Saved(), std::vector<std::string>{now});
    EXPECT_EQ(test::FileNames(r.dir.Path()).size(), 1u);  // the part and its record gone
    EXPECT_THAT(RangeLines(server), ::testing::UnorderedElementsAreArray(c.asked));
    const std::vector<std::string> requests = server.Requests();
    const auto first = std::find_if(requests.begin(), requests.end(), [](const std::string& request) {
      return !RangeAsked(request) || RangeAsked(request)->second < 0;
    });
    ASSERT_NE(first, requests.end());
    EXPECT_EQ(first->find("\r\nRange: ") == std::string::npos, !c.ranges.empty());
    EXPECT_EQ(first->find("\r\nIf-Range: \"v1\"\r\n") != std::string::npos, c.ranges.empty());
  }
}

}  // namespace
}  // namespace pixreel
