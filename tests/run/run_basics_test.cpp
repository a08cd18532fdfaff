// A run's course: the series it counts, the lines and files it leaves,
// a cancel, a stop and an error that leaves it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/run/batch_run.h"
#include "app/run/series/series.h"
#include "support/ports.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::BatchNamesTest;
using test::BatchRunTest;
using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::Script;
using test::TempDir;

// The scenario scripts the server and also holds the pattern, the count and the expected lines and
// bodies, so it has to be played before the click. Click returns only when the series is over,
// which is why everything can be checked straight after it.
TEST_F(BatchRunTest, TwoUrlsWithOneShortBodyGiveTheNineLinesAndTwoFiles) {
  const test::RunScenario s = test::PlayTwoUrlsWithOneShortBody(server_);
  view_.pattern = s.pattern;
  view_.count = s.count;
  run_.Click();
  EXPECT_EQ(view_.memo, s.memo);
  auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  // The file names carry a stamp that can't be known beforehand, so the files are told apart by
  // their last four characters. In descending order ".png" comes before ".gif", which puts the
  // files in the order of s.saved.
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

// An unset folder stands for the cancelled choice of one. The run must then return before it
// touches the view: the memo and the caption keep their starting texts, where even an empty run
// would replace both.
TEST_F(BatchRunTest, CancelChangesNothing) {
  view_.folder.reset();
  view_.pattern = server_.Url("/(*)");
  run_.Click();
  EXPECT_EQ(view_.memo, std::vector<std::string>{"Memo1"});
  EXPECT_EQ(view_.caption, "开  始");
  EXPECT_TRUE(view_.status_history.empty());
  EXPECT_EQ(run_.FTag, 0);
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// Text that is no number counts as 0. Unlike a cancel, this is still a run: it writes its closing
// lines, sets the final status and changes the caption.
TEST_F(BatchRunTest, CountThatIsNoNumberGivesAnEmptyRun) {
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
  for (const char* count : {"0", "-5"}) {
    SCOPED_TRACE(count);
    view_.count = count;
    run_.Click();
    // The whole memo is compared, so the second pass also shows that a run doesn't add to the
    // lines of the one before.
    EXPECT_EQ(view_.memo, (std::vector<std::string>{kHyphens, "] OK. "}));
    EXPECT_EQ(view_.status_history.back(), " 完成");
    EXPECT_EQ(run_.Summary().Saved + run_.Summary().Failed, 0);
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// $7FFFFFFF is hexadecimal for 2147483647, the largest 32-bit signed count. A run that prepared
// all its URLs up front would stall here. Padding follows the width of the total, ten digits, so
// number 1 becomes 0000000001. The stop comes while item 2 is current: that item still writes its
// lines, and item 3 never starts.
TEST_F(BatchRunTest, LargestCountStartsAtOnceAndAStopEndsIt) {
  const std::string base = test::RefusingUrl("");
  view_.pattern = base + "/(*)";
  view_.count = "$7FFFFFFF";
  view_.padding = true;
  view_.on_process = [&] {
    if (run_.FCurrent == 2) run_.RequestStop();
  };
  run_.Click();
  EXPECT_EQ(run_.FTotal, 2147483647);
  EXPECT_EQ(view_.memo, (std::vector<std::string>{"[1/2147483647] " + base + "/0000000001", "ContentType: ",
                                                  "] Size=0", "[2/2147483647] " + base + "/0000000002",
                                                  "ContentType: ", "] Size=0", kHyphens, "] OK. "}));
  // The last number of such a series must come out whole, without wrapping to a negative one.
  EXPECT_EQ(UrlAt("(*)", 2147483647, false, 2147483647), "2147483647");
}

TEST_F(BatchRunTest, StopDuringUrlThreeEndsAfterItAndNeverAsksForUrlFour) {
  const test::RunScenario s = test::PlayTenUrlsWithAPauseAtThree(server_, 300);
  view_.pattern = s.pattern;
  view_.count = s.count;
  bool clicked = false;
  // This runs many times during a run, and from inside the outer Click. The flag lets the second
  // click happen once, and the worker being busy places it within the request for URL 3. The
  // stopping caption has to be checked here, since it is replaced by the time the outer Click
  // returns.
  view_.on_process = [&] {
    // Inside the wait for URL 3: the stop click.
    if (!clicked && run_.FCurrent == 3 && !run_.FWorker->Idle()) {
      clicked = true;
      run_.Click();
      EXPECT_EQ(view_.caption, "正在停止");
      EXPECT_FALSE(view_.enabled);
    }
  };
  run_.Click();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(server_.ConnectionCount(), 3u);
  EXPECT_EQ(Files().size(), s.saved.size());
  EXPECT_EQ(test::LastLines(view_.memo, s.memo.size()), s.memo);
  EXPECT_EQ(view_.caption, "Rodod");
  EXPECT_TRUE(view_.enabled);
}

TEST_F(BatchRunTest, ErrorLeavingTheRunIsShownWithTheButtonIdleAndTheNextRunWorks) {
  server_.SetDefault(Script().Send(HttpOk("d", {"Content-Type: image/png"})));
  view_.pattern = server_.Url("/(*)");
  view_.count = "3";
  // The "[2/3]" line is written before URL 2 is requested, so throwing there leaves the server
  // with a single connection.
  view_.on_memo = [](const std::string& line) {
    if (line.starts_with("[2/")) throw std::runtime_error("memo is full");
  };
  run_.Click();
  EXPECT_EQ(view_.errors, std::vector<std::string>{"memo is full"});
  // The button's state is recorded as the error is shown, so this checks the order: the button is
  // reset first, then the error appears.
  EXPECT_EQ(view_.button_at_error, (std::vector<std::pair<std::string, bool>>{{"Rodod", true}}));
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Failed);
  EXPECT_FALSE(run_.InRun());
  EXPECT_EQ(run_.FTag, 0);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  view_.on_memo = nullptr;
  run_.Click();
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
  EXPECT_EQ(view_.memo.back(), "] OK. ");
  // One connection from the failed run plus three from the full one.
  EXPECT_EQ(server_.ConnectionCount(), 4u);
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
    // The empty body makes number 3 a miss although its status is 200. Once these four answers are
    // used up, the default 404 serves every further request.
    view_.folder = dir.Str();
    // 1-2 saved, a hole at 3, 4 saved, then nothing from 5 on.
    for (const char* body : {"a", "b", "", "d"})
      server_.Play(Script().Send(HttpOk(body, {"Content-Type: image/png"})));
    // Both passes share one server, so requests are counted from here.
    const size_t before = server_.Requests().size();
    TRunOptions o;
    o.UntilMissing = 2;
    o.FailOnHttpError = fail;
    // A series that would not end is stopped, and fails below.
    view_.on_process = [&] {
      if (server_.Requests().size() - before > 20) run_.RequestStop();
    };
    // With UntilMissing set, a count of 0 leaves the series open-ended, where otherwise it would
    // fetch nothing.
    RunWith(o, server_.Url("/m(*)"), "0");
    // The callback holds a reference to a local of this pass, so it must be gone before the pass
    // ends.
    view_.on_process = nullptr;
    // The miss at 3 is followed by a file at 4, which starts the count of misses again. Numbers 5
    // and 6 then make two in a row, so the series ends after six requests.
    EXPECT_EQ(server_.Requests().size() - before, 6u);
    EXPECT_EQ(test::LastLines(view_.memo, 4),
              (std::vector<std::string>{"] HTTP 404", " End of series after 2 misses.", kHyphens, "] OK. "}));
    EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::Completed);
    EXPECT_EQ(run_.Summary().Saved, 3);
    EXPECT_EQ(run_.Summary().Failed, 1);  // the hole, not the end
    EXPECT_EQ(run_.Summary().FailedNumbers, std::vector<int64_t>{3});
    EXPECT_FALSE(run_.Summary().Stopped);
    EXPECT_EQ(FileNames(dir.Path()).size(), 3u);  // no error page among them
  }
}

}  // namespace
}  // namespace pixreel
