// What a run records for the next one and for its reader: --skip-existing,
// the download archive and the results file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using test::BatchNamesTest;
using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::Script;
using test::TempDir;

// Runs batches against a loopback server and judges them by their traces: the requests the server
// saw, the files left in the folder, the run's summary, and the text of the archive or results
// file. A test scripts the answers and options first, then calls RunWith, then reads what the run
// left. The server, folder, view and run belong to the fixture, so runs within one test build on
// each other: files and request counts carry over, while the summary and memo checked are those of
// the latest run. The archive test takes a new server and folder for each case instead.
TEST_F(BatchNamesTest, RerunWithSkipExistingOrTheArchiveFetchesNothingSaved) {
  server_.SetDefault(Script().Send(HttpOk("img", {"Content-Type: image/gif"})));
  TRunOptions skip;
  skip.Output = "{n}{ext}";
  skip.SkipExisting = true;
  RunWith(skip, server_.Url("/s(*)"), "3");
  ASSERT_EQ(server_.Requests().size(), 3u);
  // Names come from the URL's number and the content type, so this removes the file of /s2 alone
  // and the rerun has one gap to fill.
  std::filesystem::remove(dir_.Path() / "2.gif");
  RunWith(skip, server_.Url("/s(*)"), "3");
  ASSERT_EQ(server_.Requests().size(), 4u);
  EXPECT_TRUE(server_.Requests().back().starts_with("GET /s2 ")) << server_.Requests().back();
  EXPECT_EQ(view_.memo,
            (std::vector<std::string>{"[1/3] " + server_.Url("/s1"), "] Skipped.",
                                      "[2/3] " + server_.Url("/s2"), "ContentType: image/gif", "] Done.",
                                      "[3/3] " + server_.Url("/s3"), "] Skipped.", kHyphens, "] OK. "}));
  EXPECT_EQ(run_.Summary().Skipped, 2);

  // The default stamp names: the archive is how the rerun knows them.
  TRunOptions archive;
  archive.DownloadArchive = (dir_.Path() / "archive.txt").string();
  RunWith(archive, server_.Url("/a(*)"), "2");
  RunWith(archive, server_.Url("/a(*)"), "3");
  // Requests add up over the four runs: 3, then 1 for the removed file, then 2 for /a1 and /a2,
  // then 1 for /a3.
  EXPECT_EQ(server_.Requests().size(), 7u);
  EXPECT_EQ(run_.Summary().Skipped, 2);
  EXPECT_EQ(run_.Summary().Saved, 1);
  const std::string lines = test::ReadFile(archive.DownloadArchive);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  EXPECT_TRUE(lines.starts_with(server_.Url("/a1") + "\tP")) << lines;
}

// The archive holds a URL only once its body came whole and was kept: a
// rerun must fetch again what was damaged or cut short by a stop.
TEST_F(BatchNamesTest, ArchiveRecordsOnlyAWholeKeptBody) {
  // Retry-After asks for ten minutes, so the stop has to take effect inside the wait, before a
  // second try.
  const std::string busy = HttpResponse(
      "HTTP/1.1 503 Busy", {"Retry-After: 600", "Content-Length: 4", "Content-Type: text/html"}, "busy");
  enum class Stop { Never, InTheWait, InTheWaitSeam };
  struct Case {
    const char* name;
    std::string answer;
    Stop stop;
    size_t files;
    TUrlOutcome outcome;
  };
  const Case cases[] = {
      {"whole", HttpOk("img", {"Content-Type: image/png"}), Stop::Never, 1, TUrlOutcome::Saved},
      {"chunked without its last chunk",
       HttpResponse("HTTP/1.1 200 OK", {"Content-Type: image/png", "Transfer-Encoding: chunked"},
                    "5\r\nhello\r\n"),
       Stop::Never, 1, TUrlOutcome::Failed},
      {"stopped while waiting for the next try", busy, Stop::InTheWait, 0, TUrlOutcome::Stopped},
      {"stopped in the wait the seam stands in for", busy, Stop::InTheWaitSeam, 0, TUrlOutcome::Stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps the file count below free of earlier cases' files.
    TempDir dir;
    view_.folder = dir.Str();
    LoopbackServer server;
    server.Play(Script().Send(c.answer).Close());
    TRunOptions o;
    o.DownloadArchive = (dir.Path() / "archive.txt").string();
    o.Retries = 3;
    // The stop must not come before the wait: the memo line " Retry..." sets the flag, and only a
    // later on_process call requests the stop. Both handlers refer to locals of this pass, so they
    // are set anew before its run.
    bool in_wait = false;
    view_.on_memo = [&](const std::string& line) { in_wait = in_wait || line == " Retry..."; };
    view_.on_process = [&] {
      if (in_wait && c.stop == Stop::InTheWait) run_.RequestStop();
    };
    // Clears the seam so that the run does its own waiting, which the InTheWait case needs. The
    // last case puts a seam back that requests the stop in place of the wait.
    clock_.retry_wait = nullptr;
    if (c.stop == Stop::InTheWaitSeam) clock_.retry_wait = [&](double) { run_.RequestStop(); };
    RunWith(o, server.Url("/a"), "1");
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(FileNames(dir.Path()).size(), c.files + 1);  // the archive beside them
    EXPECT_EQ(run_.Summary().Urls, 1);
    EXPECT_EQ(run_.Summary().Saved, c.outcome == TUrlOutcome::Saved ? 1 : 0);
    EXPECT_EQ(run_.Summary().Failed, c.outcome == TUrlOutcome::Failed ? 1 : 0);
    EXPECT_EQ(run_.Summary().StoppedUrls, c.outcome == TUrlOutcome::Stopped ? 1 : 0);
    const std::string lines = test::ReadFile(o.DownloadArchive);
    // The file alone does not earn a line: the chunked case leaves its file on disk, yet counts as
    // failed and adds nothing here.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.outcome == TUrlOutcome::Saved ? 1 : 0) << lines;
  }
}

TEST_F(BatchNamesTest, ResultsFileHasALinePerUrlAndTheSummary) {
  // Answers are used up in order, and the third URL takes two: the 302 for /r3, then the image for
  // /x. Four answers thus serve three URLs.
  server_.Play(Script().Send(HttpOk("one", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
  server_.Play(Script().Send(HttpResponse("HTTP/1.1 302 Found", {"Location: /x", "Content-Length: 0"}, "")));
  server_.Play(Script().Send(HttpOk("three", {"Content-Type: image/gif"})));
  TRunOptions o;
  o.Output = "{n}{ext}";
  o.FailOnHttpError = true;
  o.FollowRedirects = true;
  o.Results = (dir_.Path() / "results.jsonl").string();
  RunWith(o, server_.Url("/r(*)"), "3");
  std::istringstream in(test::ReadFile(o.Results));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  // Three URL lines plus the summary. The checks below index into the vector, so a wrong count has
  // to end the test here.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["n"], 1);
  EXPECT_EQ(lines[0]["url"], server_.Url("/r1"));
  EXPECT_EQ(lines[0]["status"], "HTTP/1.1 200 OK");
  EXPECT_EQ(lines[0]["content_type"], "image/png");
  EXPECT_EQ(lines[0]["bytes"], 3);
  EXPECT_EQ(lines[0]["file"], "1.png");
  EXPECT_EQ(lines[0]["outcome"], "saved");
  EXPECT_TRUE(lines[0]["reason"].is_null());
  EXPECT_EQ(lines[1]["outcome"], "failed");
  EXPECT_EQ(lines[1]["reason"], "HTTP 404");
  EXPECT_TRUE(lines[1]["file"].is_null());
  EXPECT_EQ(lines[2]["final_url"], server_.Url("/x"));
  // The number is the URL's place in the batch, not a count of saved files, so the failed second
  // URL leaves a gap. The extension follows the type of the redirect's target.
  EXPECT_EQ(lines[2]["file"], "3.gif");
  EXPECT_EQ(lines[3]["summary"],
            nlohmann::json::parse(R"({"urls": 3, "saved": 2, "skipped": 0, "failed": 1, "stopped": false})"));
}

// A save that fails ends the run, but its URL is counted and has its line,
// with the save's error as the reason.
TEST_F(BatchNamesTest, UrlWhoseSaveFailedIsCountedAndHasItsResultsLine) {
  // A plain file named sub2 stands where the second URL needs a folder for sub2/f.png, so that
  // save fails after the first has succeeded.
  dir_.Write("sub2", "in the way");
  server_.SetDefault(Script().Send(HttpOk("img", {"Content-Type: image/png"})));
  TRunOptions o;
  o.Output = "sub{n}/f{ext}";
  o.Results = (dir_.Path() / "results.jsonl").string();
  RunWith(o, server_.Url("/(*)"), "3");
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::SaveFailed);
  // The failed save ends the run before /3 is requested, so the summary counts two URLs, not
  // three.
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(run_.Summary().Urls, 2);
  EXPECT_EQ(run_.Summary().Saved, 1);
  EXPECT_EQ(run_.Summary().FailedNumbers, std::vector<int64_t>{2});
  std::istringstream in(test::ReadFile(o.Results));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  // Lines for URLs 1 and 2, then the summary, which is written even though the run ended early.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["n"], 2);
  EXPECT_EQ(lines[1]["outcome"], "failed");
  EXPECT_EQ(lines[1]["reason"], view_.errors[0]);
  EXPECT_TRUE(lines[1]["file"].is_null());
  EXPECT_EQ(lines[2]["summary"]["failed"], 1);
}

}  // namespace
}  // namespace pixreel
