// -C -: a short body continued with a range, and the parts that may not
// be joined to the bytes held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/run_fixture.h"
#include "support/run_scenarios.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::BodyOf;
using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::OwnRun;
using test::Script;

// -C -: a short body goes on from where it ended when the server offers
// ranges, and the parts make one file; without them, or without -C, the
// body is fetched whole again and no request asks for a range.
TEST(BatchRunResume, ShortBodyIsContinuedWhereRangesAreOffered) {
  const std::string body = BodyOf(600 * 1024, 7);
  auto first = [](const std::string& whole, size_t cut, bool ranges) {
    std::vector<std::string> h{"Content-Length: " + std::to_string(whole.size()), "Content-Type: image/png"};
    if (ranges) h.push_back("Accept-Ranges: bytes");
    return HttpResponse("HTTP/1.1 200 OK", h, whole.substr(0, cut));
  };
  auto part = [](const std::string& whole, size_t from) {
    return HttpResponse("HTTP/1.1 206 Partial Content",
                        {"Content-Range: bytes " + std::to_string(from) + "-" +
                             std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size()),
                         "Content-Length: " + std::to_string(whole.size() - from), "Content-Type: image/png"},
                        whole.substr(from));
  };
  struct Case {
    const char* name;
    bool cont;
    std::optional<int32_t> retries;
    std::vector<std::string> answers;
    std::string range;  // the second request's Range line, or ""
    std::string saved;
  };
  const std::string small = "0123456789";
  const Case cases[] = {
      {"continued by the fetch-again loop",
       true,
       {},
       {first(small, 5, true), part(small, 5)},
       "bytes=5-",
       small},
      {"continued by a --retry try", true, 2, {first(small, 5, true), part(small, 5)}, "bytes=5-", small},
      {"continued past the sink's buffer",
       true,
       {},
       {first(body, 400 * 1024, true), part(body, 400 * 1024)},
       "bytes=409600-",
       body},
      {"continued twice",
       true,
       {},
       {first(small, 2, true),
        HttpResponse("HTTP/1.1 206 Partial Content", {"Content-Range: bytes 2-9/10", "Content-Length: 8"},
                     "2345"),
        part(small, 6)},
       "bytes=2-",
       small},
      {"no Accept-Ranges: fetched whole again", true, {}, {first(small, 5, false), HttpOk(small)}, "", small},
      {"a 200 to the Range request starts from zero",
       true,
       {},
       {first(small, 5, true), HttpOk(small)},
       "bytes=5-",
       small},
      {"a 416 on a complete body counts as done",
       true,
       {},
       {first(small.substr(0, 5) + "xxxxx", 5, true),
        HttpResponse("HTTP/1.1 416 Range Not Satisfiable", {"Content-Range: bytes */5", "Content-Length: 0"},
                     "")},
       "bytes=5-",
       "01234"},
      {"without -C no range is asked for", false, {}, {first(small, 5, true), HttpOk(small)}, "", small},
      // A range counts coded bytes, the file holds decoded ones: a coded
      // body is fetched whole again, never joined at the wrong byte.
      {"a gzip-coded body is fetched whole again",
       true,
       {},
       {HttpResponse("HTTP/1.1 200 OK",
                     {"Content-Length: " + std::to_string(test::Gzip(body).size()), "Content-Encoding: gzip",
                      "Accept-Ranges: bytes", "Content-Type: image/png"},
                     test::Gzip(body).substr(0, test::Gzip(body).size() / 2)),
        HttpOk(test::Gzip(body),
               {"Content-Encoding: gzip", "Accept-Ranges: bytes", "Content-Type: image/png"})},
       "",
       body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    for (const auto& answer : c.answers) server.Play(Script().Send(answer).Close());
    OwnRun r(server.Url("/big.png"));
    r.run.FOptions.ContinueAt = c.cont;
    r.run.FOptions.Retries = c.retries;
    r.clock.retry_wait = [](double) {};
    r.run.Click();
    EXPECT_EQ(r.Saved(), std::vector<std::string>{c.saved});
    EXPECT_EQ(r.view.memo.back(), "] OK. ");
    EXPECT_EQ(test::LastLines(r.view.memo, 3)[0], "] Done.");
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_THAT(requests[0], Not(HasSubstr("Range:")));
    if (c.range.empty())
      EXPECT_THAT(requests[1], Not(HasSubstr("Range:")));
    else
      EXPECT_THAT(requests[1], HasSubstr("\r\nRange: " + c.range + "\r\n"));
  }
}

// -C -: the first answer has 500 of 1000 bytes, the resume asks for
// "bytes=500-". Only a 206 that starts there and names the same total is
// joined; any other is dropped, and the URL is fetched from its start
// without a range, while a try is left, else it fails with nothing saved.
TEST(BatchRunResume, PartThatDoesNotContinueTheBytesHeldIsNeverJoined) {
  const std::string body = BodyOf(1000, 9);
  const std::string png = "Content-Type: image/png";
  const std::string first = HttpResponse(
      "HTTP/1.1 200 OK", {"Content-Length: 1000", "Accept-Ranges: bytes", png}, body.substr(0, 500));
  auto part = [&](const std::string& range, const std::string& bytes) {
    std::vector<std::string> headers{"Content-Length: " + std::to_string(bytes.size()), png};
    if (!range.empty()) headers.push_back("Content-Range: " + range);
    return HttpResponse("HTTP/1.1 206 Partial Content", headers, bytes);
  };
  const std::string whole = HttpOk(body, {"Accept-Ranges: bytes", png});
  struct Case {
    const char* name;
    std::optional<int32_t> retries;
    std::vector<std::string> answers;  // after the first
    std::vector<std::string> ranges;   // each request's Range, "" for none
    bool saved;                        // the whole body, else nothing
    std::string reason;                // the failure, if any
  };
  const Case cases[] = {
      {"starts at 400",
       {},
       {part("bytes 400-999/1000", body.substr(400)), whole},
       {"", "bytes=500-", ""},
       true,
       ""},
      {"starts at 600",
       {},
       {part("bytes 600-999/1000", body.substr(600)), whole},
       {"", "bytes=500-", ""},
       true,
       ""},
      {"no Content-Range", {}, {part("", body.substr(500)), whole}, {"", "bytes=500-", ""}, true, ""},
      {"another total",
       {},
       {part("bytes 500-1999/2000", std::string(1500, 'x')), whole},
       {"", "bytes=500-", ""},
       true,
       ""},
      {"the right one", {}, {part("bytes 500-999/1000", body.substr(500))}, {"", "bytes=500-"}, true, ""},
      {"the right one under --retry",
       1,
       {part("bytes 500-999/1000", body.substr(500))},
       {"", "bytes=500-"},
       true,
       ""},
      {"no try left",
       1,
       {part("bytes 400-999/1000", body.substr(400))},
       {"", "bytes=500-"},
       false,
       "gave up after 2 tries: cannot resume"},
      {"short again from the start",
       {},
       {part("bytes 400-999/1000", body.substr(400)), first},
       {"", "bytes=500-", ""},
       false,
       "cannot resume"},
      {"a try left under --retry", 2, {part("", body.substr(500)), whole}, {"", "bytes=500-", ""}, true, ""},
      // An error page drops the bytes held: nothing is left to continue.
      {"after an error page",
       2,
       {HttpResponse("HTTP/1.1 503 Busy", {"Content-Length: 4", "Accept-Ranges: bytes"}, "busy"), whole},
       {"", "bytes=500-", ""},
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Play(Script().Send(first).Close());
    for (const auto& answer : c.answers) server.Play(Script().Send(answer).Close());
    OwnRun r(server.Url("/part.png"));
    r.run.FOptions.ContinueAt = true;
    r.run.FOptions.Retries = c.retries;
    r.clock.retry_wait = [](double) {};
    r.run.Click();
    EXPECT_EQ(r.Saved(), c.saved ? std::vector<std::string>{body} : std::vector<std::string>{});
    EXPECT_EQ(r.view.failures,
              c.reason.empty() ? std::vector<std::string>{}
                               : std::vector<std::string>{"1: " + server.Url("/part.png") + ": " + c.reason});
    const auto requests = server.Requests();
    EXPECT_EQ(requests.size(), c.ranges.size());
    for (size_t i = 0; i < std::min(requests.size(), c.ranges.size()); ++i) {
      SCOPED_TRACE(i);
      if (c.ranges[i].empty())
        EXPECT_THAT(requests[i], Not(HasSubstr("Range:")));
      else
        EXPECT_THAT(requests[i], HasSubstr("\r\nRange: " + c.ranges[i] + "\r\n"));
    }
  }
}

}  // namespace
}  // namespace pixreel
