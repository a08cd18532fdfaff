// -C -: a short body continued with a range, and the parts that may not
// be joined to the bytes held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/run/output/part_file.h"
#include "app/run/output/part_record.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::BodyOf;
using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::OwnRun;
using test::Script;

// -C -: a short body goes on from where it ended when the server offers
// ranges, and the parts make one file; without them, or without -C, the
// body is fetched whole again and no request asks for a range.
TEST(BatchRunResume, ShortBodyIsContinuedWhereRangesAreOffered) {
  const std::string body = BodyOf(size_t{600} * 1024, 7);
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
       {first(body, size_t{400} * 1024, true), part(body, size_t{400} * 1024)},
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

// -C - across runs: the part an earlier run left (here laid down as a kill
// leaves it: the bytes, and a record that may lag them) is continued with
// Range and If-Range when its record is of the URL and whole; a 200 or a
// 206 of another tag starts it over; the final name comes only with the
// whole body, and the part and its record go then.
TEST(BatchRunResume, PartOfAnEarlierRunIsContinued) {
  const std::string body = BodyOf(2000, 3);
  const std::string changed = BodyOf(2000, 4);
  const std::string tag = "\"v1\"";
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  auto part = [&](size_t from, const std::vector<std::string>& extra) {
    std::vector<std::string> h{"Content-Range: bytes " + std::to_string(from) + "-1999/2000",
                               "Content-Length: " + std::to_string(2000 - from), "Content-Type: image/png"};
    h.insert(h.end(), extra.begin(), extra.end());
    return HttpResponse("HTTP/1.1 206 Partial Content", h, body.substr(from));
  };
  const std::string whole_new = HttpOk(changed, {"ETag: \"v2\"", "Content-Type: image/png"});
  struct Case {
    const char* name;
    size_t part_bytes;                 // of body, in the part file; 0: none
    std::string record;                // the record's text, "" for none
    std::vector<std::string> answers;  // of the second run
    std::vector<std::string> heads;    // lines each request must hold ("" for no Range)
    std::string saved;
  };
  TPartRecord held;
  held.Url = "URL";  // the server's, set below
  held.Length = 2000;
  held.ETag = tag;
  auto record = [&](int64_t bytes, const std::string& url, const std::string& etag, const std::string& when) {
    TPartRecord r = held;
    r.Url = url;
    r.ETag = etag;
    r.LastModified = when;
    r.HoldFromStart(bytes);
    return PartRecordText(r);
  };
  LoopbackServer server;
  const std::string url = server.Url("/big.png");
  const Case cases[] = {
      {"continued from the record",
       800,
       record(800, url, tag, ""),
       {part(800, {"ETag: " + tag})},
       {"Range: bytes=800-\r\nIf-Range: " + tag + "\r\n"},
       body},
      {"the record lags the file: from the record",
       1200,
       record(800, url, tag, ""),
       {part(800, {})},
       {"Range: bytes=800-\r\n"},
       body},
      {"the record claims more than the file: from the file",
       500,
       record(1500, url, tag, ""),
       {part(500, {})},
       {"Range: bytes=500-\r\n"},
       body},
      {"no ETag: the date",
       800,
       record(800, url, "", date),
       {part(800, {})},
       {"Range: bytes=800-\r\nIf-Range: " + date + "\r\n"},
       body},
      {"a 200 to If-Range starts over",
       800,
       record(800, url, tag, ""),
       {whole_new},
       {"If-Range: " + tag + "\r\n"},
       changed},
      {"a 206 of another tag is not joined",
       800,
       record(800, url, tag, ""),
       {part(800, {"ETag: \"v2\""}), whole_new},
       {"Range: bytes=800-\r\n", ""},
       changed},
      {"a 416 on a whole part names it",
       2000,
       record(2000, url, tag, ""),
       {HttpResponse("HTTP/1.1 416 Range Not Satisfiable",
                     {"Content-Range: bytes */2000", "Content-Length: 0"}, "")},
       {"Range: bytes=2000-\r\n"},
       body},
      {"a record of another URL", 800, record(800, url + "x", tag, ""), {whole_new}, {""}, changed},
      {"a record that is no record", 800, "{\"pixreel_part\":1,\"url\":", {whole_new}, {""}, changed},
      {"a record past its length",
       800,
       "{\"pixreel_part\":1,\"url\":\"" + url +
           "\",\"length\":100,\"etag\":\"\",\"last_modified\":\"\",\"held\":[[0,800]]}",
       {whole_new},
       {""},
       changed},
      {"a record without its part", 0, record(800, url, tag, ""), {whole_new}, {""}, changed},
  };
  const std::string name = TPartFile::NameFor(url);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& answer : c.answers) server.Play(Script().Send(answer).Close());
    const size_t before = server.Requests().size();
    OwnRun r(url);
    if (c.part_bytes > 0) test::WriteFile(r.dir.Path() / name, body.substr(0, c.part_bytes));
    if (!c.record.empty()) test::WriteFile(r.dir.Path() / (name + ".json"), c.record);
    r.run.FOptions.ContinueAt = true;
    r.run.Click();
    EXPECT_EQ(r.Saved(), std::vector<std::string>{c.saved});
    EXPECT_EQ(FileNames(r.dir.Path()).size(), 1u);  // the part and its record gone
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size() - before, c.heads.size());
    for (size_t i = 0; i < c.heads.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.heads[i].empty())
        EXPECT_THAT(requests[before + i], Not(HasSubstr("Range")));
      else
        EXPECT_THAT(requests[before + i], HasSubstr("\r\n" + c.heads[i]));
    }
  }
}

// -C - across runs, both runs real: the server closes halfway through the
// body, the URL fails and its part stays; the next run asks for the rest
// and names the whole file. A part of a URL the run does not fetch is
// left as it is.
TEST(BatchRunResume, PartLeftByAServerThatClosedIsContinuedByTheNextRun) {
  const std::string body = BodyOf(size_t{600} * 1024, 5);
  const size_t cut = size_t{400} * 1024;
  LoopbackServer server;
  const std::string url = server.Url("/big.png");
  server.Play(Script()
                  .Send(HttpResponse("HTTP/1.1 200 OK",
                                     {"Content-Length: " + std::to_string(body.size()), "ETag: \"e\"",
                                      "Accept-Ranges: bytes", "Content-Type: image/png"},
                                     body.substr(0, cut)))
                  .Close());
  OwnRun r(url);
  const std::string other = TPartFile::NameFor(url + "?other");
  test::WriteFile(r.dir.Path() / other, "another URL's bytes");
  r.run.FOptions.ContinueAt = true;
  r.run.FOptions.Retries = 0;
  r.run.Click();
  const std::string name = TPartFile::NameFor(url);
  EXPECT_TRUE(r.Saved().empty());
  std::vector<std::string> left{other, name, name + ".json"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(FileNames(r.dir.Path()), left);
  EXPECT_EQ(test::ReadFile(r.dir.Path() / name), body.substr(0, cut));

  server.Play(Script().Send(HttpResponse(
      "HTTP/1.1 206 Partial Content",
      {"Content-Range: bytes " + std::to_string(cut) + "-" + std::to_string(body.size() - 1) + "/" +
           std::to_string(body.size()),
       "Content-Length: " + std::to_string(body.size() - cut), "ETag: \"e\"", "Content-Type: image/png"},
      body.substr(cut))));
  r.run.Click();
  EXPECT_EQ(r.Saved(), std::vector<std::string>{body});
  EXPECT_EQ(FileNames(r.dir.Path()).size(), 2u);  // the other URL's part beside the file
  EXPECT_EQ(test::ReadFile(r.dir.Path() / other), "another URL's bytes");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_THAT(server.Requests()[1],
              HasSubstr("\r\nRange: bytes=" + std::to_string(cut) + "-\r\nIf-Range: \"e\"\r\n"));
}

// -C -: the run's rules see a part as what it is, a file not there yet:
// --max-filesize counts the bytes an earlier run holds, --skip-existing
// sees no part as the file, the archive records the URL only once its
// file is whole.
TEST(BatchRunResume, RulesOfTheRunSeeAPartAsNoFile) {
  const std::string body = BodyOf(2000, 6);
  const std::string rest =
      HttpResponse("HTTP/1.1 206 Partial Content",
                   {"Content-Range: bytes 800-1999/2000", "Content-Length: 1200", "Content-Type: image/png"},
                   body.substr(800));
  const std::string cut = HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 2000", "Content-Type: image/png"},
                                       body.substr(0, 800));
  struct Case {
    const char* name;
    int64_t max_filesize;
    bool skip_existing;
    std::string answer;
    bool saved;
    std::string reason;
    bool archived;
    std::optional<int32_t> retries = 0;
  };
  const std::string none_more = HttpResponse(
      "HTTP/1.1 206 Partial Content",
      {"Content-Range: bytes 800-1999/2000", "Content-Length: 1200", "Content-Type: image/png"}, "");
  const Case cases[] = {
      {"--max-filesize 1500: 800 held and 1200 more", 1500, false, rest, false, "file too large", false},
      {"--max-filesize 2000", 2000, false, rest, true, "", true},
      {"--skip-existing fetches the rest", 0, true, rest, true, "", true},
      {"cut again: not in the archive", 0, false, cut, false, "body incomplete", false},
      // Without --retry a body that stops at the same byte twice is kept
      // as it is, but not under -C -: it stays a part.
      {"stopped at the same byte twice", 0, false, none_more, false, "body incomplete (800 of 2,000 bytes)",
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Play(Script().Send(c.answer).Close());
    if (!c.retries) server.Play(Script().Send(c.answer).Close());
    const std::string url = server.Url("/big.png");
    OwnRun r(url);
    const std::string name = TPartFile::NameFor(url);
    TPartRecord record;
    record.Url = url;
    record.Length = 2000;
    record.HoldFromStart(800);
    test::WriteFile(r.dir.Path() / name, body.substr(0, 800));
    test::WriteFile(r.dir.Path() / (name + ".json"), PartRecordText(record));
    test::TempDir aside;
    r.run.FOptions.ContinueAt = true;
    r.run.FOptions.Retries = c.retries;
    r.run.FOptions.Output = "{name}";
    r.run.FOptions.MaxFileSize = c.max_filesize;
    r.run.FOptions.SkipExisting = c.skip_existing;
    r.run.FOptions.DownloadArchive = (aside.Path() / "archive.txt").string();
    r.clock.retry_wait = [](double) {};
    r.run.Click();
    EXPECT_EQ(server.Requests().size(), c.retries ? 1u : 2u);
    EXPECT_EQ(r.Saved(), c.saved ? std::vector<std::string>{body} : std::vector<std::string>{});
    EXPECT_EQ(r.view.failures, c.reason.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{"1: " + url + ": " + c.reason});
    EXPECT_EQ(test::ReadFile(aside.Path() / "archive.txt").empty(), !c.archived);
    // A part not finished stays for a next run; a finished one is gone.
    EXPECT_EQ(std::filesystem::exists(r.dir.Path() / name), !c.saved);
  }
}

}  // namespace
}  // namespace pixreel
