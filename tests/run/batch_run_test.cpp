/*
 * Runs whole batches through TBatchRun against scripted loopback servers and checks what a run
 * leaves behind: memo, status and failure texts in the recording view, saved files, received
 * requests, the summary, and the results and archive files. A test fills the view with pattern,
 * count and folder, sets FOptions and calls Click, which returns when the run has ended. To act
 * inside a run it uses the view's on_process and on_memo hooks or the FRetryWait seam. Tables of
 * cases mostly give each row its own folder, and often its own server and run, so that counts
 * start from zero. Further tests call the helpers for URLs, counts, extensions and shown texts
 * directly.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "app/run/batch_run.h"
#include "app/run/file_sink.h"
#include "app/run/series/series.h"
#include "app/run/shown_text.h"
#include "base/codepage.h"
#include "engine/worker/message_pump.h"
#include "support/code_page_guard.h"
#include "support/default_name.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/ports.h"
#include "support/print_enums.h"
#include "support/recording_view.h"
#include "support/run_scenarios.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/test_pki.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::RecordingView;
using test::Script;
using test::TempDir;

// run_ is built from view_, so view_ has to stay declared before it: members are built in this
// order and destroyed in the reverse one.
class BatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override { view_.folder = dir_.Str(); }
  std::vector<std::string> Files() const { return FileNames(dir_.Path()); }

  test::CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_;
  TempDir dir_;
  RecordingView view_;
  TBatchRun run_{view_};
};

TEST_F(BatchRunTest, TwoUrlsWithOneShortBodyGiveTheNineLinesAndTwoFiles) {
  // The scenario scripts the server's answers and returns the matching pattern and count with the
  // memo and bodies to expect.
  const test::RunScenario s = test::PlayTwoUrlsWithOneShortBody(server_);
  view_.pattern = s.pattern;
  view_.count = s.count;
  run_.Click();
  EXPECT_EQ(view_.memo, s.memo);
  auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  // Sorted by the last four characters in descending order, which puts .png before .gif. The stamp
  // at the front of the names cannot tell which file belongs to which URL.
  std::sort(files.begin(), files.end(),
            [](auto& a, auto& b) { return a.substr(a.size() - 4) > b.substr(b.size() - 4); });
  EXPECT_TRUE(files[0].ends_with(".png") && files[1].ends_with(".gif")) << files[0] << " " << files[1];
  for (const auto& f : files) EXPECT_EQ(f.size(), 1 + 17 + 4u) << f;  // P + stamp + extension
  EXPECT_EQ(test::ReadFile(dir_.Path() / files[0]), s.saved[0]);
  EXPECT_EQ(test::ReadFile(dir_.Path() / files[1]), s.saved[1]);
  EXPECT_EQ(view_.status_history.back(), " 完成");
  EXPECT_EQ(view_.caption, "Rodod");
  EXPECT_TRUE(view_.enabled);
  EXPECT_EQ(run_.FTotal, 2);
  EXPECT_EQ(run_.FCurrent, 2);
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
  // Every request carried the window's User-Agent and no Referer.
  for (const auto& r : server_.Requests()) {
    EXPECT_THAT(
        r,
        HasSubstr("\r\nUser-Agent: Opera/9.80 (Windows NT 5.1; U; zh-cn) Presto/2.5.24 Version/10.54\r\n"));
    EXPECT_THAT(r, Not(HasSubstr("Referer:")));
  }
}

TEST_F(BatchRunTest, UserAgentAndRefererOptionsReplaceTheDefaultsInEveryRequest) {
  server_.Play(Script().Send(HttpOk("A", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk("B", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*)");
  view_.count = "2";
  // Both options take the place of what the run sends by default: its own User-Agent line and no
  // Referer at all.
  run_.FOptions.UserAgent = "agent/2";
  run_.FOptions.Referer = "http://gallery.example/";
  run_.Click();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_THAT(r, HasSubstr("\r\nUser-Agent: agent/2\r\n"));
    EXPECT_THAT(r, HasSubstr("\r\nReferer: http://gallery.example/\r\n"));
  }
}

TEST_F(BatchRunTest, HeaderOptionsReachTheHeadOfEveryRequest) {
  server_.Play(Script().Send(HttpOk("A", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk("B", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*)");
  view_.count = "2";
  // Three uses of a header option: a new name is added at the end of the head, a name with nothing
  // after its colon removes that line, and a known name in other letter case replaces the line
  // where it stands, in the spelling given here. The whole head is compared below, so the order
  // counts too.
  run_.FOptions.Headers = {"X-Token: t1", "Accept-Encoding:", "user-agent: h/1"};
  run_.Click();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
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
  // Of the three file lines only f is sent: the line marked secure is left out because the fetch
  // is plain http, and the last line belongs to another host.
  const std::string file = dir_.Write("jar/cookies.txt",
                                      "# Netscape HTTP Cookie File\n"
                                      "127.0.0.1\tFALSE\t/\tFALSE\t0\tf\t2\n"
                                      "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\t3\n"
                                      ".other.org\tTRUE\t/\tFALSE\t0\tother\t4\n")
                               .string();
  server_.Play(Script().Send(HttpOk("A", {"Content-Type: image/png", "Set-Cookie: t=server"})));
  server_.Play(Script().Send(HttpOk("B", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*)");
  view_.count = "2";
  view_.folder = (dir_.Path() / "out").string();
  // The text comes before the file, and the Cookie line keeps that order: t, u, then f. After the
  // server sets t, its new value stands where t=1 stood.
  run_.FOptions.Cookies = {"t=1; u=2", file};
  run_.Click();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], HasSubstr("\r\nConnection: Close\r\nCookie: t=1;u=2;f=2\r\n\r\n"));
  EXPECT_THAT(requests[1], HasSubstr("\r\nConnection: Close\r\nCookie: t=server;u=2;f=2\r\n\r\n"));
}

TEST_F(BatchRunTest, CookieFileThatCannotBeReadEndsTheRunBeforeAnyFetch) {
  view_.pattern = server_.Url("/g/(*)");
  run_.FOptions.Cookies = {(dir_.Path() / "gone.txt").string()};
  run_.Click();
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Failed);
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_THAT(view_.errors[0], HasSubstr("gone.txt"));
  // "Memo1" is what the view holds before a run, so the run ended even before it cleared the memo.
  EXPECT_EQ(view_.memo, std::vector<std::string>{"Memo1"});
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(BatchRunTest, ProxyOptionSendsTheProxyTheWholeUrlAndWithoutItTheHeadIsAsBefore) {
  server_.Play(Script().Send(HttpOk("direct", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk("proxied", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/g/(*).png");
  view_.count = "1";
  run_.Click();
  // Through the proxy: a URL whose own port refuses connections.
  const std::string origin = test::RefusingUrl("/g/1.png");
  view_.pattern = origin;
  run_.FOptions.Proxy = server_.HostPort();
  run_.Click();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string rest =
      "\r\nAccept: */*\r\nAccept-Language: zh-CN,en;q=0.5\r\nAccept-Encoding: gzip\r\n"
      "User-Agent: Opera/9.80 (Windows NT 5.1; U; zh-cn) Presto/2.5.24 Version/10.54\r\n"
      "Host: 127.0.0.1\r\nConnection: Close\r\n\r\n";
  // Without a proxy the request line has just the path, with one the whole URL; the rest of the
  // head must be the same in both.
  EXPECT_EQ(requests[0], "GET /g/1.png HTTP/1.1" + rest);
  EXPECT_EQ(requests[1], "GET " + origin + " HTTP/1.1" + rest);
  std::vector<std::string> saved;
  for (const auto& f : Files()) saved.push_back(test::ReadFile(dir_.Path() / f));
  // The bodies are sorted by content, so the check does not depend on the order of the file names.
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"direct", "proxied"}));
}

TEST_F(BatchRunTest, StopDuringUrlThreeEndsAfterItAndNeverAsksForUrlFour) {
  // The pause at URL 3 holds its answer back long enough for the view to be served while the
  // worker is busy.
  const test::RunScenario s = test::PlayTenUrlsWithAPauseAtThree(server_, 300);
  view_.pattern = s.pattern;
  view_.count = s.count;
  bool clicked = false;
  view_.on_process = [&] {
    // Inside the wait for URL 3: the stop click.
    if (!clicked && run_.FCurrent == 3 && !run_.FWorker->Idle()) {
      clicked = true;
      // A click during a run asks for a stop and returns at once, still inside the outer Click.
      // The button shows the stopping text and stays disabled until the outer call has finished
      // URL 3.
      run_.Click();
      EXPECT_EQ(view_.caption, "正在停止");
      EXPECT_FALSE(view_.enabled);
    }
  };
  run_.Click();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(server_.ConnectionCount(), 3u);
  EXPECT_EQ(Files().size(), s.saved.size());
  // The scenario gives the closing lines of the memo, so the tail is compared.
  EXPECT_EQ(test::LastLines(view_.memo, s.memo.size()), s.memo);
  EXPECT_EQ(view_.caption, "Rodod");
  EXPECT_TRUE(view_.enabled);
}

TEST_F(BatchRunTest, StopEndsTheRetriesAndTheShortBodyIsSaved) {
  // Each answer announces 200 bytes and sends 100, so no try can be whole and the fetching again
  // goes on until the stop.
  server_.SetDefault(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 200", "Content-Type: image/png"},
                             std::string(100, 'x')))
          .Close());
  view_.pattern = server_.Url("/short.png");
  view_.count = "1";
  view_.on_process = [&] {
    // At the third connection two tries have come back short, which accounts for the two "
    // Retry..." lines expected below.
    if (server_.ConnectionCount() >= 3) run_.RequestStop();
  };
  run_.Click();
  EXPECT_GE(std::count(view_.memo.begin(), view_.memo.end(), " Retry..."), 2);
  ASSERT_EQ(Files().size(), 1u);
  // A stop does not throw away what the last try brought: the 100 bytes become the file.
  EXPECT_EQ(test::ReadFile(dir_.Path() / Files()[0]), std::string(100, 'x'));
  EXPECT_EQ(view_.memo.back(), "] OK. ");
}

TEST_F(BatchRunTest, GzipBodySmallerThanItsCodedLengthIsFetchedOnce) {
  // Compressed data that inflates to fewer bytes than were sent: an
  // already-compressed image served with a gzip coding.
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x00\x00\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00", 23);
  server_.SetDefault(Script().Send(HttpOk(gz, {"Content-Encoding: gzip", "Content-Type: image/jpeg"})));
  view_.pattern = server_.Url("/z.jpg");
  view_.count = "1";
  run_.Click();
  // A second connection would mean that the decoded size had been measured against the coded
  // Content-Length and taken for a body cut short.
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/1] " + server_.Url("/z.jpg"), "ContentType: image/jpeg",
                                                  "] Size=0", kHyphens, "] OK. "}));
}

TEST_F(BatchRunTest, CancelChangesNothing) {
  // A view without a folder answers the folder choice with a cancel, and that comes before the run
  // touches memo, caption, status or FTag.
  view_.folder.reset();
  view_.pattern = server_.Url("/(*)");
  run_.Click();
  EXPECT_EQ(view_.memo, std::vector<std::string>{"Memo1"});
  EXPECT_EQ(view_.caption, "开  始");
  EXPECT_TRUE(view_.status_history.empty());
  EXPECT_EQ(run_.FTag, 0);
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(BatchRunTest, CountThatIsNoNumberGivesAnEmptyRun) {
  // Text that is no number reads as 0. Unlike a cancel, the run does take place: the memo is
  // cleared and the closing lines are written.
  view_.count = "abc";
  view_.pattern = server_.Url("/(*)");
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{kHyphens, "] OK. "}));
  EXPECT_EQ(view_.status_history, std::vector<std::string>{" 完成"});
  EXPECT_EQ(view_.caption, "Rodod");
  EXPECT_EQ(run_.FTotal, 0);
}

TEST_F(BatchRunTest, CountBelowOneFetchesNothing) {
  view_.pattern = server_.Url("/(*)");
  // The same run_ is clicked twice, and the exact comparison of the memo also shows that each
  // click clears what the one before it wrote.
  for (const char* count : {"0", "-5"}) {
    SCOPED_TRACE(count);
    view_.count = count;
    run_.Click();
    EXPECT_EQ(view_.memo, (std::vector<std::string>{kHyphens, "] OK. "}));
    EXPECT_EQ(view_.status_history.back(), " 完成");
    EXPECT_EQ(run_.Summary().Saved + run_.Summary().Failed, 0);
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(BatchRunTest, FailedFetchShowsSizeZeroAndTheRunGoesOn) {
  const std::string base = test::RefusingUrl("");
  view_.pattern = base + "/(*).jpg";
  view_.count = "2";
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/2] " + base + "/1.jpg", "ContentType: ", "] Size=0",
                                                  "[2/2] " + base + "/2.jpg", "ContentType: ", "] Size=0",
                                                  kHyphens, "] OK. "}));
  EXPECT_TRUE(Files().empty());
  // The reason goes to the failure lines; the memo shows the empty content type and the size of
  // zero and goes on with the next URL.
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

TEST_F(BatchRunTest, SaveIntoAFolderThatCannotBeMadeEndsTheRunWithOneError) {
  // The folder's path leads through something that is not a directory, so it cannot be created and
  // the save fails on the first body.
  const test::UnsavableRun s = test::PlaySaveThatCannotBeMade(server_, dir_);
  view_.folder = s.folder;
  view_.pattern = s.pattern;
  view_.count = s.count;
  run_.Click();
  ASSERT_EQ(view_.errors.size(), 1u);
  // The pair is the button's caption and enabled state at the moment the error is shown: the
  // button must be back to idle before the message, not after it.
  EXPECT_EQ(view_.button_at_error, (std::vector<std::pair<std::string, bool>>{{"Rodod", true}}));
  EXPECT_TRUE(view_.errors[0].starts_with("Cannot create file \"" + s.folder + "/P")) << view_.errors[0];
  EXPECT_TRUE(view_.errors[0].ends_with(".png\". Not a directory")) << view_.errors[0];
  EXPECT_EQ(view_.memo, s.memo);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(view_.caption, "Rodod");
  EXPECT_TRUE(view_.enabled);
  EXPECT_EQ(run_.FTag, 0);
  // The completed text belongs to runs that reach their end. The first half of the test guards
  // back(), which must not be called on an empty list.
  EXPECT_TRUE(view_.status_history.empty() || view_.status_history.back() != " 完成");
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::SaveFailed);
}

TEST_F(BatchRunTest, ErrorLeavingTheRunIsShownWithTheButtonIdleAndTheNextRunWorks) {
  server_.SetDefault(Script().Send(HttpOk("d", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/(*)");
  view_.count = "3";
  // The exception is thrown from the memo line that announces URL 2, before its fetch, so the
  // server has seen one connection when the run ends.
  view_.on_memo = [](const std::string& line) {
    if (line.starts_with("[2/")) throw std::runtime_error("memo is full");
  };
  run_.Click();
  EXPECT_EQ(view_.errors, std::vector<std::string>{"memo is full"});
  EXPECT_EQ(view_.button_at_error, (std::vector<std::pair<std::string, bool>>{{"Rodod", true}}));
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Failed);
  EXPECT_FALSE(run_.InRun());
  EXPECT_EQ(run_.FTag, 0);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  view_.on_memo = nullptr;
  run_.Click();
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
  EXPECT_EQ(view_.memo.back(), "] OK. ");
  // One connection from the failed run and three from the whole one.
  EXPECT_EQ(server_.ConnectionCount(), 4u);
}

TEST_F(BatchRunTest, LargestCountStartsAtOnceAndAStopEndsIt) {
  const std::string base = test::RefusingUrl("");
  view_.pattern = base + "/(*)";
  // The "$" marks a hexadecimal count; this one is 2147483647, the largest int32_t. Building a
  // list of that many URLs before the first fetch would not start at once, so a URL has to be made
  // from its number when its turn comes.
  view_.count = "$7FFFFFFF";
  view_.padding = true;
  view_.on_process = [&] {
    if (run_.FCurrent == 2) run_.RequestStop();
  };
  run_.Click();
  EXPECT_EQ(run_.FTotal, 2147483647);
  // Padding follows the number of digits in the count: ten digits, so 1 becomes 0000000001.
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/2147483647] " + base + "/0000000001", "ContentType: ",
                                                  "] Size=0", "[2/2147483647] " + base + "/0000000002",
                                                  "ContentType: ", "] Size=0", kHyphens, "] OK. "}));
  // The run above stops at the second URL, so the last number is checked on its own.
  EXPECT_EQ(UrlAt("(*)", 2147483647, false, 2147483647), "2147483647");
}

TEST_F(BatchRunTest, RemovedFolderIsCreatedAgainAtTheNextSave) {
  // Neither of the two levels exists, so the save has to create the parent as well.
  const std::string folder = dir_.Str() + "/gone/deeper";
  view_.folder = folder;
  server_.SetDefault(Script().Send(HttpOk("d", {"Content-Type: image/bmp"})));
  view_.pattern = server_.Url("/(*)");
  view_.count = "1";
  run_.Click();
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(BatchRunTest, ProgressTextsEndBeforeTheNextStatusText) {
  // Small pieces with a pause between them make the body last long enough for progress texts to
  // appear.
  server_.SetDefault(
      Script().SendInPieces(HttpOk(std::string(40000, 'p'), {"Content-Type: image/png"}), 4000, 20));
  view_.pattern = server_.Url("/p(*)");
  view_.count = "2";
  run_.Click();
  // Each URL: the connecting text, then only progress texts of that URL.
  int url = 0, progress = 0;
  // A connecting text moves the counter to the next URL, and each progress text must then carry
  // that number. A text of URL 1 that came after the connecting text of URL 2 would begin with
  // "[1/2]" and fail.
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

TEST_F(BatchRunTest, NameClashKeepsBothFiles) {
  TFileSink sink(dir_.Str());
  // The order the sink needs for one body: Begin, Write, then Keep, which gives the file its final
  // name.
  auto keep = [&sink](const std::string& body) {
    EXPECT_TRUE(sink.Begin());
    EXPECT_TRUE(sink.Write(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    return sink.Keep(test::DefaultName("20260101000000000", ".jpg"));
  };
  TSaveResult r1 = keep("first");
  TSaveResult r2 = keep("second");
  ASSERT_TRUE(r1.Ok && r2.Ok);
  EXPECT_EQ(r1.Path, dir_.Str() + "/P20260101000000000.jpg");
  // The number goes before the extension, so the second file keeps its type.
  EXPECT_EQ(r2.Path, dir_.Str() + "/P20260101000000000-1.jpg");
  EXPECT_EQ(test::ReadFile(r1.Path), "first");
  EXPECT_EQ(test::ReadFile(r2.Path), "second");
}

// Bytes that show a piece lost, doubled or out of place, and still shrink
// under gzip.
std::string BodyOf(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The values run from 32 to 92, which are printable characters. With i alone the pattern would
  // repeat after 61 bytes; i / 4093 shifts it by one step every 4093 bytes, so a block put in the
  // wrong place does not match. For i = 1 and seed 1: 132 % 61 = 10, plus 32 gives 42, a "*".
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093 + seed) % 61 + 32);
  return s;
}

// Splits a body into chunks of changing size, from one byte to more than the 65536-byte pieces it
// is sent in, and ends it with the zero chunk. A body of 5000 bytes becomes chunks of 1, 4096 and
// 903 bytes with the heads "1", "1000" and "387". An empty body gives the zero chunk alone.
std::string Chunked(const std::string& body) {
  std::string out;
  const size_t sizes[] = {1, 4096, 70000, 300000};
  for (size_t at = 0, k = 0; at < body.size(); ++k) {
    // The last chunk is cut down to what is left of the body.
    const size_t n = std::min(sizes[k % 4], body.size() - at);
    char head[32];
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
  // Set after the row is in place, because the response is built from the body stored in that row.
  cases.back().response = HttpOk(cases.back().body, {"Content-Type: image/png"});
  cases.push_back({"image/gif", ".gif", BodyOf(kSize, 2), ""});
  cases.back().response =
      HttpResponse("HTTP/1.1 200 OK", {"Content-Type: image/gif", "Transfer-Encoding: chunked"},
                   Chunked(cases.back().body));
  cases.push_back({"image/bmp", ".bmp", BodyOf(kSize, 3), ""});
  cases.back().response =
      HttpOk(test::Gzip(cases.back().body), {"Content-Type: image/bmp", "Content-Encoding: gzip"});
  // One answer for each URL, in order. The content types differ, so the extension tells below
  // which file belongs to which case.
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
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 5 MiB texts when they differ.
    EXPECT_TRUE(test::ReadFile(dir_.Path() / *f) == c.body) << c.type;
  }
}

// What a body may write: --max-filesize counts the bytes as saved (gzip
// inflated), and without it a gzip body may not inflate past the default
// bound; either fails the URL and leaves no file.
TEST_F(BatchRunTest, BodiesPastTheirBoundFailAndLeaveNoFile) {
  const std::string zeros(40 << 20, '\0');  // gzip: some 40 KB, a thousandfold
  struct Case {
    const char* name;
    std::string response;
    // 0 leaves --max-filesize unset, and then the default bound on inflation is what applies.
    int64_t max_filesize;
    const char* reason;  // nullptr: saved
    size_t saved_bytes;
  };
  const auto gzip = [](const std::string& body) {
    return HttpOk(test::Gzip(body), {"Content-Type: image/bmp", "Content-Encoding: gzip"});
  };
  // A body of exactly 1000 bytes passes the bound of 1000 and one of 2000 does not. The row
  // without a length shows that the bytes are counted as they arrive, not read from the head. The
  // last two rows are both zeros that compress very well: 40 MiB goes too far, 4 MiB stays under
  // the floor below which the ratio does not matter.
  const Case cases[] = {
      {"past the bound", HttpOk(std::string(2000, 'a'), {"Content-Type: image/png"}), 1000, "file too large",
       0},
      {"at the bound", HttpOk(std::string(1000, 'a'), {"Content-Type: image/png"}), 1000, nullptr, 1000},
      {"inflated past the bound", gzip(std::string(2000, 'z')), 1000, "file too large", 0},
      {"no length, past the bound", HttpResponse("HTTP/1.1 200 OK", {}, std::string(300000, 'n')), 200000,
       "file too large", 0},
      {"a bomb", gzip(zeros), 0, "compressed body inflates too far", 0},
      {"a sparse body under the floor", gzip(std::string(4 << 20, '\0')), 0, nullptr, size_t{4} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    view_.folder = dir.Str();
    view_.failures.clear();
    server_.Play(Script().Send(c.response).Close());
    view_.pattern = server_.Url("/b");
    view_.count = "1";
    // run_ is shared by the rows, so the bound is set again for each of them.
    run_.FOptions.MaxFileSize = c.max_filesize;
    run_.Click();
    const std::vector<std::string> files = FileNames(dir.Path());
    if (c.reason) {
      EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server_.Url("/b") + ": " + c.reason});
      EXPECT_TRUE(files.empty());
      EXPECT_EQ(run_.Summary().Failed, 1);
    } else {
      EXPECT_TRUE(view_.failures.empty());
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(std::filesystem::file_size(dir.Path() / files[0]), c.saved_bytes);
    }
    // A body past its bound fails its URL and not the run.
    EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
  }
}

TEST_F(BatchRunTest, LargeBodyCutShortThenFetchedAgainLeavesOneWholeFile) {
  const std::string body = BodyOf(3 * 1024 * 1024, 4);
  // The first answer announces the whole length and closes 1000 bytes early; the second is
  // complete. The part that was already written must not remain as a second file or as the start
  // of the first.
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
  EXPECT_TRUE(test::ReadFile(dir_.Path() / Files()[0]) == body);
}

// A file system of 1 MiB, mounted for one test and always unmounted.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& p) : path_(p) {
    std::filesystem::create_directories(p);
    // mount is tried only when the effective user is root; otherwise the folder stays an ordinary
    // one on its own disk.
    mounted_ = geteuid() == 0 && ::mount("tmpfs", p.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

TEST_F(BatchRunTest, FullDiskEndsTheRunWithTheSaveErrorAndKeepsTheEarlierFile) {
  const std::filesystem::path disk = dir_.Path() / "small";
  // A local of the test, so the disk is unmounted before the fixture removes the folder it is
  // mounted in.
  SmallDisk mount(disk);
  if (!mount.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // 300 KiB fits on the 1 MiB disk, and the 2 MiB body after it does not.
  const std::string first = BodyOf(300 * 1024, 5);
  server_.Play(Script().Send(HttpOk(first, {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk(BodyOf(2 * 1024 * 1024, 6), {"Content-Type: image/gif"})));
  view_.folder = disk.string();
  view_.pattern = server_.Url("/(*)");
  view_.count = "3";
  run_.Click();
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_TRUE(view_.errors[0].starts_with("Cannot write file \"" + disk.string() + "/P")) << view_.errors[0];
  EXPECT_TRUE(view_.errors[0].ends_with(".gif\". No space left on device")) << view_.errors[0];
  EXPECT_EQ(view_.button_at_error, (std::vector<std::pair<std::string, bool>>{{"Rodod", true}}));
  // The memo stops at the content type of URL 2: a run ended by a save error writes neither a
  // result for that URL nor the closing lines.
  EXPECT_EQ(view_.memo,
            (std::vector<std::string>{"[1/3] " + server_.Url("/1"), "ContentType: image/png", "] Done.",
                                      "[2/3] " + server_.Url("/2"), "ContentType: image/gif"}));
  EXPECT_EQ(server_.ConnectionCount(), 2u);  // not fetched again, and no third URL
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::SaveFailed);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(disk)) names.push_back(e.path().filename().string());
  // The part of the second body that did fit must be gone; only the first file stays.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".png")) << names[0];
  EXPECT_TRUE(test::ReadFile(disk / names[0]) == first);
}

// A run of its own, for a row of a table.
struct OwnRun {
  test::CodePageGuard cp{"UTF-8"};
  TempDir dir;
  RecordingView view;
  TBatchRun run{view};
  explicit OwnRun(const std::string& url) {
    view.folder = dir.Str();
    view.pattern = url;
    view.count = "1";
  }
  // The saved bodies, in name order.
  std::vector<std::string> Saved() const {
    std::vector<std::string> bodies;
    for (const auto& name : FileNames(dir.Path())) bodies.push_back(test::ReadFile(dir.Path() / name));
    return bodies;
  }
};

// An answer of any redirect code whose body, "moved", is 5 bytes as announced. If such a body
// ended up in a saved file, the comparison with the expected bodies would show it.
std::string Redirect(int code, const std::string& location, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> headers{"Location: " + location, "Content-Length: 5"};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return HttpResponse("HTTP/1.1 " + std::to_string(code) + " Moved", headers, "moved");
}

// -L: each hop's memo line, the last hop's body saved (never a redirect's),
// or the URL failed with nothing saved.
TEST(BatchRunRedirects, FollowedToTheirEndOrFailed) {
  test::TestPki pki;
  ASSERT_TRUE(pki.Ok()) << pki.Error();
  // Makes the fetches accept the test's own certificate authority for the https row. It is set in
  // the process environment and therefore removed again at the end.
  setenv("PIXREEL_CA_FILE", pki.CaFile().c_str(), 1);
  struct Expect {
    std::vector<std::string> hops;  // the Redirect lines' URLs
    std::string saved, failure;
  };
  using Servers = std::tuple<LoopbackServer&, LoopbackServer&, LoopbackServer&>;
  struct Case {
    const char* name;
    int32_t max_redirs;
    // Called once the servers of a row exist, since the Location lines and the expected URLs
    // contain their ports. It scripts the answers and returns what the run should show.
    std::function<Expect(Servers)> play;
  };
  const std::string png = "Content-Type: image/png";
  const Case cases[] = {
      {"relative, with a cookie and the previous hop as Referer", 20,
       [&](Servers s) {
         auto& [a, b, c] = s;
         // Resolved against /g/1: the last segment is dropped, ".." climbs out of /g, and the
         // result is /h/2?x=1 with its query kept.
         a.Play(Script().Send(Redirect(302, "../h/2?x=1", {"Set-Cookie: s=1"})));
         a.Play(Script().Send(HttpOk("B", {png})));
         return Expect{{a.Url("/h/2?x=1")}, "B", ""};
       }},
      {"absolute", 20,
       [&](Servers s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(301, a.Url("/abs.png"))));
         a.Play(Script().Send(HttpOk("A", {png})));
         return Expect{{a.Url("/abs.png")}, "A", ""};
       }},
      {"another port, then 303 and 308", 20,
       [&](Servers s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(307, b.Url("/p"))));
         b.Play(Script().Send(Redirect(303, "/q")));
         // "/q" has no host and stays on b, where the hop before it led; "r.png" is then relative
         // to /q and becomes /r.png.
         b.Play(Script().Send(Redirect(308, "r.png")));
         b.Play(Script().Send(HttpOk("P", {png})));
         return Expect{{b.Url("/p"), b.Url("/q"), b.Url("/r.png")}, "P", ""};
       }},
      {"http to https", 20,
       [&](Servers s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(301, c.Url("/s.png"))));
         c.Play(Script().Send(HttpOk("S", {png})));
         return Expect{{c.Url("/s.png")}, "S", ""};
       }},
      {"loop", 20,
       [&](Servers s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(302, "/g/2")));
         // The second redirect leads back to /g/1, the URL the chain began with. It is recognised
         // before it is followed, so one Redirect line is written and a sees two requests.
         a.Play(Script().Send(Redirect(302, "/g/1")));
         return Expect{{a.Url("/g/2")}, "", "redirect loop"};
       }},
      {"more hops than --max-redirs", 1,
       [&](Servers s) {
         auto& [a, b, c] = s;
         a.Play(Script().Send(Redirect(302, "/g/2")));
         // With a bound of 1 the first hop is followed and this one is not, so /g/3 appears
         // nowhere in the memo.
         a.Play(Script().Send(Redirect(302, "/g/3")));
         return Expect{{a.Url("/g/2")}, "", "too many redirects"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer a, b, tls(test::TlsIdentity{pki.Cert("localhost"), pki.Key("localhost")});
    const Expect e = c.play(Servers(a, b, tls));
    OwnRun r(a.Url("/g/1"));
    r.run.FOptions.FollowRedirects = true;
    r.run.FOptions.MaxRedirects = c.max_redirs;
    r.run.FOptions.AutoReferer = true;
    r.run.Click();
    std::vector<std::string> memo{"[1/1] " + a.Url("/g/1")};
    // The expected memo is put together from the row: the URL, one line for each hop followed,
    // then the type and size of the last answer. A chain that fails shows an empty type and size
    // 0.
    for (const auto& hop : e.hops) memo.push_back(" Redirect: " + hop);
    memo.push_back(e.saved.empty() ? "ContentType: " : "ContentType: image/png");
    memo.push_back(e.saved.empty() ? "] Size=0" : "] Done.");
    memo.insert(memo.end(), {kHyphens, "] OK. "});
    EXPECT_EQ(r.view.memo, memo);
    EXPECT_EQ(r.Saved(), e.saved.empty() ? std::vector<std::string>{} : std::vector<std::string>{e.saved});
    EXPECT_EQ(r.view.failures, e.failure.empty()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{"1: " + a.Url("/g/1") + ": " + e.failure});
    // Picks the first row, the one name that begins with "r". It alone checks the head of the
    // second request: the resolved path, the Referer that AutoReferer adds, and the cookie set by
    // the redirect itself.
    if (c.name[0] == 'r') {
      const auto requests = a.Requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_THAT(requests[1], HasSubstr("GET /h/2?x=1 HTTP/1.1\r\n"));
      EXPECT_THAT(requests[1], HasSubstr("\r\nReferer: " + a.Url("/g/1") + "\r\n"));
      EXPECT_THAT(requests[1], HasSubstr("\r\nCookie: s=1\r\n"));
    }
  }
  unsetenv("PIXREEL_CA_FILE");
}

// Bytes a server sends that the memo, the status text or a failure line
// shows (a Location, a content coding) are escaped as the ContentType line
// is: none can start a line, move the cursor or drive a terminal.
TEST(BatchRunServerBytes, ShownEscapedInEveryTextTheViewGets) {
  // Holds an escape, a bell and a carriage return. The leading "?" makes the rest the query when
  // this is added to a URL.
  const std::string hostile = "?\x1b]0;title\x07\r] Done.\x1b[2J";
  const std::string shown = "?\\x1B]0;title\\x07\\x0D] Done.\\x1B[2J";
  const std::string png = "Content-Type: image/png";
  struct Seen {
    // memo and status have to be among the texts of the view; a failure has to be its single line.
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
  // Returns the first text that holds a control character, or an empty string, so a failed
  // comparison prints the text at fault. The cast to unsigned char matters: where char is signed,
  // the bytes of the Chinese status texts are negative and would count as below 0x20.
  auto controls = [](const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
      if (std::any_of(t.begin(), t.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return t;
    return std::string();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Server a has to answer two URLs at once when the row runs two jobs, hence the concurrent
    // form.
    LoopbackServer a(LoopbackServer::Concurrent{}), b;
    const Seen e = c.play(a, b);
    // The pattern gives /g/1 with one job and /g/1 and /g/2 with two, because the count is set to
    // the number of jobs.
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

// Every URL that gives nothing to save has a failure line with its reason,
// in words, and the results file's reason is the same.
TEST(BatchRunFailureReasons, EveryUrlThatGivesNothingSaysWhy) {
  const std::string png = "Content-Type: image/png";
  // One line of 70 KiB passes the bound on a single line while the head as a whole stays small.
  // The lines below do the opposite: 1100 of them with 1000 characters each pass 1 MiB together.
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
    // Lowered to 300 ms so that the silent server, which holds the connection for 1500 ms, runs
    // into the receive bound well before it closes.
    r.run.FWorker->FVisitor->FReceiveTimeoutMs = 300;
    r.run.FOptions.Results = (r.dir.Path() / "results.jsonl").string();
    r.run.Click();
    EXPECT_EQ(r.view.failures, std::vector<std::string>{"1: " + server.Url("/r") + ": " + c.reason});
    EXPECT_EQ(r.run.Summary().Failed, 1);
    const std::string results = test::ReadFile(r.dir.Path() / "results.jsonl");
    // The first line belongs to the URL; the summary follows on a line of its own.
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
  // With this option an answer of 404 is not a file: its memo line gives the status where "]
  // Done." would stand, and the run goes on to URL 2.
  run_.FOptions.FailOnHttpError = true;
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/2] " + server_.Url("/g/1"), "ContentType: text/html",
                                                  "] HTTP 404", "[2/2] " + server_.Url("/g/2"),
                                                  "ContentType: image/png", "] Done.", kHyphens, "] OK. "}));
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(test::ReadFile(dir_.Path() / Files()[0]), "B");
  EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server_.Url("/g/1") + ": HTTP 404"});
}

// Writes a time in the form HTTP headers use, always in GMT. strftime takes the names of days and
// months from the process's time locale, so they are English as long as that is the "C" locale.
std::string HttpDate(std::time_t at) {
  char text[64];
  std::tm tm{};
  gmtime_r(&at, &tm);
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
    // 0 sets no limit on the time spent on tries.
    double max_time;
    bool fail;
    std::vector<double> waits;
    std::string saved, failure, last_memo;
  };
  // In the first row a Retry-After of 100000 is held to 600 s. In the --retry-max-time row the
  // waits would be 1, 2 and 4, but after 1 + 2 = 3 of the 5 s only 2 are left, and then the tries
  // end although ten were allowed. The short body ends at byte 100 both times, so the run gives up
  // after two tries and does not use up its five.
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
    // A row without answers uses a port that refuses connections, so its server sees none and its
    // count is not checked below.
    const std::string url = c.answers.empty() ? test::RefusingUrl("/r") : server.Url("/r");
    OwnRun r(url);
    r.run.FOptions.Retries = c.retries;
    r.run.FOptions.RetryMaxTime = c.max_time;
    r.run.FOptions.FailOnHttpError = c.fail;
    std::vector<double> waits;
    // Takes the place of the real wait: the planned seconds are noted and the next try starts at
    // once, so waits of minutes cost no time here.
    r.run.FRetryWait = [&](double s) { waits.push_back(s); };
    r.run.Click();
    ASSERT_EQ(waits.size(), c.waits.size());
    // The tolerance is for the row with a date: it was written in whole seconds when the table was
    // built, so a little less than 120 s is left by the time the answer is read.
    for (size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], c.waits[i], 2.0) << i;
    EXPECT_EQ(std::count(r.view.memo.begin(), r.view.memo.end(), " Retry..."),
              static_cast<std::ptrdiff_t>(c.waits.size()));
    if (!c.answers.empty()) {
      // The first try has no wait before it, so there is one connection more than there are waits.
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
  // -1 until the " Retry..." line starts the wait, then the number of times the view was served in
  // it. The third time asks for a stop, and an end value of exactly 3 shows that the wait ended
  // right there.
  int pumps_in_wait = -1;
  view_.on_memo = [&](const std::string& line) {
    if (line == " Retry...") pumps_in_wait = 0;
  };
  view_.on_process = [&] {
    if (pumps_in_wait >= 0 && ++pumps_in_wait == 3) run_.RequestStop();
  };
  run_.Click();
  EXPECT_EQ(pumps_in_wait, 3);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(view_.memo.back(), "] OK. ");
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
}

// -C -: a short body goes on from where it ended when the server offers
// ranges, and the parts make one file; without them, or without -C, the
// body is fetched whole again and no request asks for a range.
TEST(BatchRunResume, ShortBodyIsContinuedWhereRangesAreOffered) {
  const std::string body = BodyOf(600 * 1024, 7);
  // An answer that announces the whole length but sends only the first cut bytes, with or without
  // the offer of ranges.
  auto first = [](const std::string& whole, size_t cut, bool ranges) {
    std::vector<std::string> h{"Content-Length: " + std::to_string(whole.size()), "Content-Type: image/png"};
    if (ranges) h.push_back("Accept-Ranges: bytes");
    return HttpResponse("HTTP/1.1 200 OK", h, whole.substr(0, cut));
  };
  // The rest of the body from a given byte on. For the ten-byte body and from = 5 the head says
  // "bytes 5-9/10" with a length of 5.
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
    // Without a value the run uses its own fetch-again loop, which has no tries to count; with one
    // it follows the rules of --retry.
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
    // An empty wait, so the --retry row goes straight to its next try.
    r.run.FRetryWait = [](double) {};
    r.run.Click();
    EXPECT_EQ(r.Saved(), std::vector<std::string>{c.saved});
    EXPECT_EQ(r.view.memo.back(), "] OK. ");
    EXPECT_EQ(test::LastLines(r.view.memo, 3)[0], "] Done.");
    const auto requests = server.Requests();
    // At least two, not exactly two: the row continued twice makes a third request. The Range line
    // is checked on the second one.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_THAT(requests[0], Not(HasSubstr("Range:")));
    if (c.range.empty())
      EXPECT_THAT(requests[1], Not(HasSubstr("Range:")));
    else
      EXPECT_THAT(requests[1], HasSubstr("\r\nRange: " + c.range + "\r\n"));
  }
}

TEST_F(BatchRunTest, MaxTimeCutsAFetchThatTricklesAndSavesNothing) {
  // One byte at a time keeps the connection from falling silent, so the limit on the whole fetch
  // is what ends it and not the receive bound.
  server_.Play(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 100", "Content-Type: image/png"}, ""))
          .SendInPieces(std::string(100, 'x'), 1, 200));
  view_.pattern = server_.Url("/slow.png");
  view_.count = "1";
  run_.FOptions.MaxTime = 1;
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/1] " + server_.Url("/slow.png"),
                                                  "ContentType: image/png", "] Size=0", kHyphens, "] OK. "}));
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(view_.failures,
            std::vector<std::string>{"1: " + server_.Url("/slow.png") + ": timed out after 1 s"});
}

// A listener on 127.0.0.1 whose accept queue is full: a further connect
// gets no answer to its SYN and waits, without any traffic leaving the
// machine.
class FullBacklog {
 public:
  FullBacklog() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port was left at 0, so the system picks a free one and getsockname reads it back.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 0) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Connections until one is left waiting: the queue is full.
    for (int i = 0; i < 8 && !full_; ++i) {
      // Non-blocking, so that connect returns at once and the waiting is done by poll with its own
      // limit.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(fd);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{fd, POLLOUT, 0};
      // poll returning 0 means that the socket was still not writable after 200 ms, so its
      // connection has not been made. That socket is the one left waiting, and the loop ends with
      // it.
      full_ = ::poll(&p, 1, 200) == 0;
    }
  }
  ~FullBacklog() {
    // The connections have to stay open for the whole test: they are what occupies the queue.
    for (int fd : fillers_) ::close(fd);
    if (listen_ >= 0) ::close(listen_);
  }
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;
  bool Full() const { return full_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

TEST_F(BatchRunTest, ConnectTimeoutGivesUpAConnectionThatIsNotMade) {
  FullBacklog backlog;
  if (!backlog.Full()) GTEST_SKIP() << "the accept queue did not fill";
  view_.pattern = backlog.Url("/x.png");
  view_.count = "1";
  // A fraction of a second has to work too, and the failure line gives it back as 0.3 s.
  run_.FOptions.ConnectTimeout = 0.3;
  run_.Click();
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/1] " + backlog.Url("/x.png"),
                                                  "ContentType: ", "] Size=0", kHyphens, "] OK. "}));
  EXPECT_EQ(view_.failures,
            std::vector<std::string>{"1: " + backlog.Url("/x.png") + ": connection timed out after 0.3 s"});
}

// A run with options, into the test's folder.
class BatchNamesTest : public BatchRunTest {
 protected:
  void RunWith(const TRunOptions& Options, const std::string& Pattern, const std::string& Count) {
    // The options are replaced as a whole, so nothing set for an earlier run of the same test
    // carries over.
    run_.FOptions = Options;
    view_.pattern = Pattern;
    view_.count = Count;
    run_.Click();
  }
  bool Has(const std::string& Name) const { return std::filesystem::exists(dir_.Path() / Name); }
};

TEST_F(BatchNamesTest, TemplateNamesTheFilesWithSubfoldersPaddingAndClashes) {
  struct Case {
    const char* output;
    // The numbers go from here up to the count, which is the last number and not how many there
    // are: from 0 with count 2 gives 0, 1 and 2, and from 9 with count 10 gives 9 and 10.
    int32_t from, width;
    const char* count;
    std::vector<std::string> files;  // in the order of the URLs
  };
  const Case cases[] = {
      {"{n}{ext}", 1, 0, "2", {"1.png", "2.png"}},
      {"{n}{ext}", 0, 3, "2", {"000.png", "001.png", "002.png"}},
      {"{host}/{stem}-{n}.x{ext}", 9, 0, "10", {"127.0.0.1/a9-9.x.png", "127.0.0.1/a10-10.x.png"}},
      {"same/{name}", 1, 0, "2", {"same/a%2F.png", "same/a%2F-1.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir dir;
    view_.folder = dir.Str();
    server_.SetDefault(Script().Send(HttpOk("img", {"Content-Type: image/png"})));
    TRunOptions o;
    o.Output = c.output;
    o.From = c.from;
    o.Width = c.width;
    // "same/{name}": every URL has the same name, "%2F" decoded to no "/".
    RunWith(o, server_.Url(std::string(c.output).starts_with("same") ? "/a%252F.png" : "/a(*).png"), c.count);
    EXPECT_EQ(run_.Summary().Saved, static_cast<int64_t>(c.files.size()));
    for (const std::string& f : c.files) EXPECT_TRUE(std::filesystem::exists(dir.Path() / f)) << f;
  }
}

// A subfolder that links to another file system takes every file: each
// body's file is made there, since a link cannot cross file systems.
TEST_F(BatchNamesTest, SubfolderOnAnotherFileSystemTakesTheFiles) {
  const std::optional<std::filesystem::path> other = test::OtherFileSystemThan(dir_.Path());
  // The test needs two file systems and skips itself where there is just one.
  if (!other) GTEST_SKIP() << "no second file system here to link a subfolder to";
  const TempDir there(*other);
  std::filesystem::create_directory_symlink(there.Path(), dir_.Path() / "sub");
  // Small enough to wait in the buffer, and large enough to reach the disk
  // while it arrives.
  const std::string large(2 * TFileSink::kBufferSize + 7, 'L');
  server_.Play(Script().Send(HttpOk("small", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk(large, {"Content-Type: image/png"})));
  TRunOptions o;
  o.Output = "sub/{n}{ext}";
  RunWith(o, server_.Url("/(*)"), "2");
  // The message calls front(), which is reached only when the check fails, that is when the list
  // is not empty.
  EXPECT_TRUE(view_.errors.empty()) << view_.errors.front();
  EXPECT_EQ(run_.Summary().Saved, 2);
  EXPECT_EQ(FileNames(there.Path()), (std::vector<std::string>{"1.png", "2.png"}));
  EXPECT_EQ(test::ReadFile(there.Path() / "2.png"), large);
}

TEST_F(BatchNamesTest, RerunWithSkipExistingOrTheArchiveFetchesNothingSaved) {
  server_.SetDefault(Script().Send(HttpOk("img", {"Content-Type: image/gif"})));
  TRunOptions skip;
  skip.Output = "{n}{ext}";
  skip.SkipExisting = true;
  RunWith(skip, server_.Url("/s(*)"), "3");
  ASSERT_EQ(server_.Requests().size(), 3u);
  // One of the three files goes, so the rerun should ask for number 2 alone and bring the total to
  // four requests.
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
  EXPECT_EQ(server_.Requests().size(), 7u);
  EXPECT_EQ(run_.Summary().Skipped, 2);
  EXPECT_EQ(run_.Summary().Saved, 1);
  const std::string lines = test::ReadFile(archive.DownloadArchive);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  // An archive line holds the URL, a tab and the name of the file, which begins with P under the
  // default naming.
  EXPECT_TRUE(lines.starts_with(server_.Url("/a1") + "\tP")) << lines;
}

// With or without -f: an answer other than 2xx is a miss and is not saved,
// also an error page with a body (which would otherwise count as a file
// and let the series run for ever).
TEST_F(BatchNamesTest, UntilMissingEndsTheSeriesAfterMMissesButNotAtAShorterHole) {
  server_.SetDefault(Script().Send(
      HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 8", "Content-Type: text/html"}, "not here")));
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "-f" : "plain");
    TempDir dir;
    view_.folder = dir.Str();
    // 1-2 saved, a hole at 3, 4 saved, then nothing from 5 on.
    for (const char* body : {"a", "b", "", "d"})
      server_.Play(Script().Send(HttpOk(body, {"Content-Type: image/png"})));
    // Both rounds use the same server, so requests are counted from here.
    const size_t before = server_.Requests().size();
    TRunOptions o;
    o.UntilMissing = 2;
    o.FailOnHttpError = fail;
    // A series that would not end is stopped, and fails below.
    view_.on_process = [&] {
      if (server_.Requests().size() - before > 20) run_.RequestStop();
    };
    // A count of 0 otherwise fetches nothing; together with UntilMissing it leaves the end of the
    // series open.
    RunWith(o, server_.Url("/m(*)"), "0");
    view_.on_process = nullptr;
    // Numbers 1 to 4, then the two misses at 5 and 6. The hole at 3 is a single miss, and the file
    // at 4 starts the count of misses anew.
    EXPECT_EQ(server_.Requests().size() - before, 6u);
    EXPECT_EQ(test::LastLines(view_.memo, 4),
              (std::vector<std::string>{"] HTTP 404", " End of series after 2 misses.", kHyphens, "] OK. "}));
    EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
    EXPECT_EQ(run_.Summary().Saved, 3);
    EXPECT_EQ(run_.Summary().Failed, 1);  // the hole, not the end
    // The two misses that end the series are not counted as failures, so only number 3 is listed.
    EXPECT_EQ(run_.Summary().FailedNumbers, std::vector<int64_t>{3});
    EXPECT_FALSE(run_.Summary().Stopped);
    EXPECT_EQ(FileNames(dir.Path()).size(), 3u);  // no error page among them
  }
}

TEST_F(BatchNamesTest, SniffTellsTheExtensionWhereTheContentTypeDoesNot) {
  struct Case {
    std::vector<std::string> headers;
    std::string body;
    bool sniff;
    const char* file;
  };
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  // Without sniffing, a type not in the table gets .jpg. With it, the first bytes decide where the
  // head gives no useful type, and image/webp gets its extension although its body is not
  // recognised. A type in the table wins over the bytes, as the last row shows.
  const Case cases[] = {
      {{}, png, true, "1.png"},
      {{}, png, false, "1.jpg"},
      {{"Content-Type: application/octet-stream"}, std::string("GIF89a") + "xx", true, "1.gif"},
      {{"Content-Type: image/webp"}, "not sniffed", true, "1.webp"},
      {{"Content-Type: image/webp"}, "RIFF", false, "1.jpg"},
      {{"Content-Type: image/png"}, "GIF89a", true, "1.png"},  // the table first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(c.sniff ? " sniffed" : ""));
    TempDir dir;
    view_.folder = dir.Str();
    server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", c.headers, c.body)));
    TRunOptions o;
    o.Output = "{n}{ext}";
    o.Sniff = c.sniff;
    RunWith(o, server_.Url("/(*)"), "1");
    EXPECT_EQ(FileNames(dir.Path()), std::vector<std::string>{c.file});
  }
}

TEST_F(BatchNamesTest, DamagedBodyIsKeptButFailsAndFailKeepsNothing) {
  // One good chunk of 5 bytes, then "ZZ", which is no hexadecimal size. The body is damaged, not
  // merely cut short.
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
    // Without -f the 5 bytes received are kept, yet the URL counts as failed either way, with the
    // same reason.
    EXPECT_EQ(FileNames(dir.Path()).size(), fail ? 0u : 1u);
    EXPECT_EQ(view_.memo[2], fail ? "] Size=0" : "] Done.");
    EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server_.Url("/d") + ": chunked body damaged"});
    EXPECT_EQ(run_.Summary().Failed, 1);
  }
}

// The archive holds a URL only once its body came whole and was kept: a
// rerun must fetch again what was damaged or cut short by a stop.
TEST_F(BatchNamesTest, ArchiveRecordsOnlyAWholeKeptBody) {
  const std::string busy = HttpResponse(
      "HTTP/1.1 503 Busy", {"Retry-After: 600", "Content-Length: 4", "Content-Type: text/html"}, "busy");
  // InTheWait asks for the stop from the view's hook during the real wait; InTheWaitSeam asks for
  // it from the function that replaces that wait.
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
    TempDir dir;
    view_.folder = dir.Str();
    LoopbackServer server;
    server.Play(Script().Send(c.answer).Close());
    TRunOptions o;
    o.DownloadArchive = (dir.Path() / "archive.txt").string();
    o.Retries = 3;
    bool in_wait = false;
    // Set by the " Retry..." line and kept set, so the hook below does not stop the run before the
    // wait has begun.
    view_.on_memo = [&](const std::string& line) { in_wait = in_wait || line == " Retry..."; };
    view_.on_process = [&] {
      if (in_wait && c.stop == Stop::InTheWait) run_.RequestStop();
    };
    // run_ is shared by the rows, so a seam left by an earlier one has to be removed first.
    run_.FRetryWait = nullptr;
    if (c.stop == Stop::InTheWaitSeam) run_.FRetryWait = [&](double) { run_.RequestStop(); };
    RunWith(o, server.Url("/a"), "1");
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(FileNames(dir.Path()).size(), c.files + 1);  // the archive beside them
    // The URL is counted once in the total and under one outcome only; a stopped URL is neither
    // saved nor failed.
    EXPECT_EQ(run_.Summary().Urls, 1);
    EXPECT_EQ(run_.Summary().Saved, c.outcome == TUrlOutcome::Saved ? 1 : 0);
    EXPECT_EQ(run_.Summary().Failed, c.outcome == TUrlOutcome::Failed ? 1 : 0);
    EXPECT_EQ(run_.Summary().StoppedUrls, c.outcome == TUrlOutcome::Stopped ? 1 : 0);
    const std::string lines = test::ReadFile(o.DownloadArchive);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.outcome == TUrlOutcome::Saved ? 1 : 0) << lines;
  }
}

TEST_F(BatchNamesTest, ResultsFileHasALinePerUrlAndTheSummary) {
  server_.Play(Script().Send(HttpOk("one", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
  // Four answers for three URLs: the third URL is redirected, and the answer after this one serves
  // the hop to /x.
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
  // One line for each of the three URLs and a last one for the summary.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["n"], 1);
  EXPECT_EQ(lines[0]["url"], server_.Url("/r1"));
  EXPECT_EQ(lines[0]["status"], "HTTP/1.1 200 OK");
  EXPECT_EQ(lines[0]["content_type"], "image/png");
  EXPECT_EQ(lines[0]["bytes"], 3);
  // The name as it stands below the chosen folder, not the full path.
  EXPECT_EQ(lines[0]["file"], "1.png");
  EXPECT_EQ(lines[0]["outcome"], "saved");
  EXPECT_TRUE(lines[0]["reason"].is_null());
  EXPECT_EQ(lines[1]["outcome"], "failed");
  EXPECT_EQ(lines[1]["reason"], "HTTP 404");
  EXPECT_TRUE(lines[1]["file"].is_null());
  EXPECT_EQ(lines[2]["final_url"], server_.Url("/x"));
  EXPECT_EQ(lines[2]["file"], "3.gif");
  EXPECT_EQ(lines[3]["summary"],
            nlohmann::json::parse(R"({"urls": 3, "saved": 2, "skipped": 0, "failed": 1, "stopped": false})"));
}

// A save that fails ends the run, but its URL is counted and has its line,
// with the save's error as the reason.
TEST_F(BatchNamesTest, UrlWhoseSaveFailedIsCountedAndHasItsResultsLine) {
  // A plain file stands where URL 2 needs a folder. URL 1 is saved into sub1, URL 2 fails at its
  // save and URL 3 is not asked for.
  dir_.Write("sub2", "in the way");
  server_.SetDefault(Script().Send(HttpOk("img", {"Content-Type: image/png"})));
  TRunOptions o;
  o.Output = "sub{n}/f{ext}";
  o.Results = (dir_.Path() / "results.jsonl").string();
  RunWith(o, server_.Url("/(*)"), "3");
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::SaveFailed);
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(run_.Summary().Urls, 2);
  EXPECT_EQ(run_.Summary().Saved, 1);
  EXPECT_EQ(run_.Summary().FailedNumbers, std::vector<int64_t>{2});
  std::istringstream in(test::ReadFile(o.Results));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["n"], 2);
  EXPECT_EQ(lines[1]["outcome"], "failed");
  // The results line repeats the text shown in the error, so the two can be matched.
  EXPECT_EQ(lines[1]["reason"], view_.errors[0]);
  EXPECT_TRUE(lines[1]["file"].is_null());
  EXPECT_EQ(lines[2]["summary"]["failed"], 1);
}

TEST(BatchRunHelpers, UrlListCases) {
  struct Case {
    const char* pattern;
    int32_t n;
    bool pad;
    // The URLs of number 1 and number n. With n = 1 the list has one entry, which serves as both.
    std::vector<std::string> first_and_last;
  };
  // Padding takes its width from the count: 100 has three digits, 9 has one and needs none. Each
  // "(*)" in a pattern is replaced, and a pattern without one gives the same URL for every number.
  // In "((*)*)" just the inner "(*)" goes, which leaves "(1*)".
  const Case cases[] = {
      {"(*).jpg", 100, true, {"001.jpg", "100.jpg"}},
      {"(*).jpg", 100, false, {"1.jpg", "100.jpg"}},
      {"(*)", 9, true, {"1", "9"}},
      {"(*)", 10, true, {"01", "10"}},
      {"a(*)b(*)", 2, false, {"a1b1", "a2b2"}},
      {"same", 3, false, {"same", "same"}},
      {"((*)*)", 1, false, {"(1*)"}},
  };
  for (const auto& c : cases) {
    // The run asks for the numbers 1 to N (CountBelowOneFetchesNothing).
    EXPECT_EQ(UrlAt(c.pattern, c.n, c.pad, 1), c.first_and_last.front()) << c.pattern << " " << c.n;
    EXPECT_EQ(UrlAt(c.pattern, c.n, c.pad, c.n), c.first_and_last.back()) << c.pattern << " " << c.n;
  }
  EXPECT_EQ(ZeroPad("7", 3), "007");
  // A number wider than the padding is left whole, not cut.
  EXPECT_EQ(ZeroPad("1234", 3), "1234");
  EXPECT_EQ(ZeroPad("5", 0), "5");
  // --from and --width: the number as given, padded to W digits.
  EXPECT_EQ(UrlAt("p(*)", 50, true, 0, 3), "p000");
  EXPECT_EQ(UrlAt("p(*)", 5, true, 12, 4), "p0012");
  // A width of 0 means that none was given, so the digits of the count decide: 500 has three,
  // hence p007.
  EXPECT_EQ(UrlAt("p(*)", 500, true, 7, 0), "p007");
}

// The text has to be a number as a whole or it reads as 0: "12abc" does, and so does "12 " with
// its trailing blank, while a leading blank is allowed. "3000000000" does not fit an int32_t and
// gives 0 too. "$" and "0x" both mark hexadecimal, so "$10" is 16.
TEST(BatchRunHelpers, CountTexts) {
  const std::pair<const char*, int32_t> cases[] = {
      {"", 0},     {"abc", 0},   {"12abc", 0}, {"3000000000", 0}, {" 12", 12},
      {"$10", 16}, {"0x10", 16}, {"-5", -5},   {"12 ", 0},        {"100", 100},
  };
  for (auto [text, n] : cases) EXPECT_EQ(ReadCount(text), n) << "'" << text << "'";
}

TEST(BatchRunHelpers, ExtensionLookup) {
  // Does nothing and answers with empty values. The run is built here but not clicked; only its
  // table of types and its worker's visitor are read.
  class NullView : public IBatchView {
    void SetButtonCaption(const std::string&) override {}
    void SetButtonEnabled(bool) override {}
    void ClearMemo() override {}
    void AddMemoLine(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
    std::string PatternText() override { return ""; }
    std::string CountText() override { return ""; }
    bool Padding() override { return false; }
    bool ChooseFolder(std::string&) override { return false; }
    void ShowError(const std::string&) override {}
    void ProcessMessages() override {}
  } view;
  TBatchRun run(view);
  // Letter case makes no difference, but the rest has to match exactly: "text/html " with a
  // trailing blank is not in the table. What is not found gets .jpg.
  const std::pair<const char*, const char*> cases[] = {
      {"image/jpeg", ".jpg"}, {"image/gif", ".gif"}, {"IMAGE/PNG", ".png"},
      {"image/bmp", ".bmp"},  {"text/html", ".htm"}, {"application/x-shockwave-flash", ".swf"},
      {"image/webp", ".jpg"}, {"", ".jpg"},          {"text/html ", ".jpg"},
  };
  for (auto [type, ext] : cases) EXPECT_EQ(run.FContentTypes.ExtensionFor(type), ext) << type;
  EXPECT_EQ(run.FWorker->FVisitor->FUserAgent, kOperaUserAgent);
}

TEST(BatchRunHelpers, ServerTextsAsShown) {
  using namespace std::string_literals;
  struct Case {
    std::string text, shown, logged;
  };
  // The log form lets line breaks, tabs and the delete character through, since log entries hold
  // whole request heads; the other form escapes those as well. A backslash already in the text is
  // left alone, and bytes from 0x80 up pass as they are. The s suffix is needed where the text
  // starts with a zero byte.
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

// The decimal separator of the user's numeric locale (LC_ALL, LC_NUMERIC,
// LANG), looked up as the run looks it up: the percentages show it.
std::string UserDecimalSeparator() {
  // Reads the locale from the environment into an object of its own, so the locale of the process
  // is not changed.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (!loc) return ".";
  // Copied into a string before freelocale, after which the pointer may no longer be valid.
  std::string sep = nl_langinfo_l(RADIXCHAR, loc);
  freelocale(loc);
  return sep.empty() ? "." : sep;
}

TEST(BatchRunHelpers, ProgressTexts) {
  test::CodePageGuard cp("UTF-8");
  // The texts below are written with '.', their one dot being the separator.
  const std::string sep = UserDecimalSeparator();
  auto shown = [&](std::string text) {
    // Replaces the first dot, which is the one in the percentage; a text without a dot is returned
    // unchanged.
    if (size_t at = text.find('.'); at != std::string::npos) text.replace(at, 1, sep);
    return text;
  };
  struct Case {
    int64_t received, length;
    const char* text;
  };
  // Kilobytes are cut down, not rounded: 12800 / 1024 is 12.5 and shows as 12K. A length of 0 or
  // -1 means it is not known, so neither a total nor a percentage is shown. The percentage is
  // worked out from the bytes, so 1 of 3 gives 33.33% although both sides read 0K.
  const Case cases[] = {
      {0, 51200, "[1/100] 已下载: 0K/50K (0.00%)"},
      {2048, 1024, "[1/100] 已下载: 2K/1K (200.00%)"},
      {12800, 0, "[1/100] 已下载: 12K"},
      {12800, -1, "[1/100] 已下载: 12K"},
      {1023, -1, "[1/100] 已下载: 0K"},
      {1, 3, "[1/100] 已下载: 0K/0K (33.33%)"},
      {2, 3, "[1/100] 已下载: 0K/0K (66.67%)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WideToUtf8(ToWide(ProgressText(1, 100, c.received, c.length))), shown(c.text));
  EXPECT_EQ(WideToUtf8(ToWide(ProgressText(3, 100, 12800, 51200))),
            shown("[3/100] 已下载: 12K/50K (25.00%)"));
}

}  // namespace

// -C -: the first answer has 500 of 1000 bytes, the resume asks for
// "bytes=500-". Only a 206 that starts there and names the same total is
// joined; any other is dropped, and the URL is fetched from its start
// without a range, while a try is left, else it fails with nothing saved.
TEST(BatchRunResume, PartThatDoesNotContinueTheBytesHeldIsNeverJoined) {
  const std::string body = BodyOf(1000, 9);
  const std::string png = "Content-Type: image/png";
  const std::string first = HttpResponse(
      "HTTP/1.1 200 OK", {"Content-Length: 1000", "Accept-Ranges: bytes", png}, body.substr(0, 500));
  // Builds a 206 with a Content-Range that need not fit the bytes it carries; an empty range
  // leaves the header out.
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
  // Under --retry a part that was dropped uses up a try: with one retry none is left and the URL
  // gives up after two, while with two the third request fetches the whole body. In the row that
  // is short again from the start, the second cut after a dropped part ends the URL, with nothing
  // saved.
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
    r.run.FRetryWait = [](double) {};
    r.run.Click();
    // Either the exact 1000 bytes or no file: a part joined at 400 or 600 would show here as a
    // different body.
    EXPECT_EQ(r.Saved(), c.saved ? std::vector<std::string>{body} : std::vector<std::string>{});
    EXPECT_EQ(r.view.failures,
              c.reason.empty() ? std::vector<std::string>{}
                               : std::vector<std::string>{"1: " + server.Url("/part.png") + ": " + c.reason});
    const auto requests = server.Requests();
    EXPECT_EQ(requests.size(), c.ranges.size());
    // The check of the count above does not end the test, so the loop is held to the shorter of
    // the two lists.
    for (size_t i = 0; i < std::min(requests.size(), c.ranges.size()); ++i) {
      SCOPED_TRACE(i);
      if (c.ranges[i].empty())
        EXPECT_THAT(requests[i], Not(HasSubstr("Range:")));
      else
        EXPECT_THAT(requests[i], HasSubstr("\r\nRange: " + c.ranges[i] + "\r\n"));
    }
  }
}

// A length past 2^31 is a length: a 3,000,000,000-byte answer cut after
// 1 MiB is short, so it is fetched again, tried again or continued, and
// the URL fails instead of saving the MiB. The next connection gets no
// answer, which ends every row.
TEST(BatchRunLength, LengthPast2GiBCutShortIsShort) {
  // 1 MiB is 1048576 bytes, the position the continuing request has to name.
  constexpr int64_t kCut = 1 << 20;
  struct Case {
    const char* name;
    bool cont;
    std::optional<int32_t> retries;
    size_t requests;
    std::string range;  // the second request's Range line, or ""
    std::string reason;
  };
  // --retry 0 makes one request and reports the cut body itself. The other rows make a second one,
  // so their reason is that of the connection left without an answer.
  const Case cases[] = {
      {"fetched again", false, {}, 2, "", "no response"},
      {"--retry 0 reports it incomplete", false, 0, 1, "", "body incomplete"},
      {"--retry 1 tries again", false, 1, 2, "", "gave up after 2 tries: no response"},
      {"-C - continues it", true, {}, 2, "bytes=1048576-", "no response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    // In a signed 32-bit number 3000000000 would turn into -1294967296, and a negative length
    // reads as unknown: the MiB would then look like a whole body ended by the close.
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
    r.run.FRetryWait = [](double) {};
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
  // The pause lets the run read the bytes first. A reset sent right after them could throw away
  // data that has not been read yet, and the test would not reach the state it is about.
  auto reset_after = [](const std::string& response) { return Script().Send(response).Pause(100).Reset(); };
  struct Case {
    const char* name;
    bool cont;
    std::vector<Script> answers;
    std::string saved;   // "": nothing
    std::string reason;  // "": no failure
  };
  // In the chunked row the chunk of 3e8, that is 1000, bytes arrives whole and only the closing
  // zero chunk does not, yet nothing is kept. The gzip row is cut in the middle of the coded data.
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
    for (const Script& answer : c.answers) server_.Play(answer);
    TRunOptions o;
    o.ContinueAt = c.cont;
    RunWith(o, server_.Url("/r"), "1");
    const auto names = FileNames(dir.Path());
    if (c.saved.empty()) {
      EXPECT_TRUE(names.empty());
      // The third memo line, after those of the URL and the content type.
      EXPECT_EQ(view_.memo[2], "] Size=0");
      EXPECT_EQ(view_.failures, std::vector<std::string>{"1: " + server_.Url("/r") + ": " + c.reason});
    } else {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(test::ReadFile(dir.Path() / names[0]), c.saved);
      // Counted from the end, before the hyphens and the closing line, because the continued row
      // has a " Retry..." line further up that moves the others.
      EXPECT_EQ(view_.memo[view_.memo.size() - 3], "] Done.");
      EXPECT_TRUE(view_.failures.empty());
    }
  }
}

// "Chunked" in any case is decoded by the exchange and judged by the run
// with the same rule; a length beside it measures nothing.
TEST_F(BatchNamesTest, ChunkedInAnyCaseIsDecodedAndJudgedAlike) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    std::string saved;
    std::vector<std::string> failures;
  };
  // Two chunks, "hello" and " world", then the zero chunk: 11 bytes once decoded.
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
    // The rows share one server, so the requests made before this row are taken off the count.
    const size_t requests_before = server_.Requests().size();
    std::vector<std::string> headers = c.headers;
    headers.push_back("Content-Type: image/png");
    server_.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", headers, c.body)).Close());
    RunWith(TRunOptions{}, url, "1");
    // One request per row. In the last row a length of 100 measured against the 11 decoded bytes
    // would make the body look short and bring a second request.
    EXPECT_EQ(server_.Requests().size(), requests_before + 1);
    const auto names = FileNames(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(test::ReadFile(dir.Path() / names[0]), c.saved);
    EXPECT_EQ(view_.failures, c.failures);
  }
}

}  // namespace pixreel
