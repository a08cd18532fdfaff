/*
 * Drives whole runs through the window against a loopback server and checks the memo, status line,
 * button, error box and saved files. A test scripts the server first and then calls Start, which
 * returns when the run is over. Whatever has to happen in mid-run is set up beforehand with
 * OnceInsideRun, whose timer fires while the run pumps events. The fixture's error hook also
 * copies the memo, button and status at that moment, which lets the tests check what came before
 * the box. A status hook that a test replaces records nothing unless the replacement does so
 * itself.
 */
#include <gmock/gmock.h>

#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/files.h"
#include "window_fixture.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::Extensions;
using test::HttpOk;
using test::Script;
using WindowRun = WindowTest;

// Runs `action` once, from inside the run's wait, as soon as `ready` holds:
// a zero timer fires on every pump of the event loop.
class OnceInsideRun {
 public:
  // Has to be made before Start, which blocks until the run is over. The timer polls `ready` from
  // then on.
  OnceInsideRun(std::function<bool()> ready, std::function<void()> action)
      : ready_(std::move(ready)), action_(std::move(action)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (done_ || !ready_()) return;
      // Set before the action runs: the action may pump events itself, and a second timeout must
      // not start it again.
      done_ = true;
      timer_.stop();
      action_();
    });
    timer_.start();
  }
  // Tells whether the condition ever held. A test has to check it, or a run that ended too early
  // would go unnoticed.
  bool Done() const { return done_; }

 private:
  std::function<bool()> ready_;
  std::function<void()> action_;
  // Declared after the two functions, so it is destroyed before them and cannot fire into
  // functions that are gone.
  QTimer timer_;
  bool done_ = false;
};

TEST_F(WindowRun, TwoUrlsWithOneShortBodyShowTheNineLinesAndSaveTwoFiles) {
  const test::RunScenario s = test::PlayTwoUrlsWithOneShortBody(server_);
  Start(s.pattern, s.count);
  EXPECT_EQ(MemoLines(), Q(s.memo));
  EXPECT_EQ(Extensions(dir_.Path()), (std::vector<std::string>{".gif", ".png"}));
  Drain();
  EXPECT_EQ(fm_.StatusPanel->text(), " 完成");
  EXPECT_EQ(fm_.btnRodod->text(), "Rodod");
  EXPECT_TRUE(fm_.btnRodod->isEnabled());
  EXPECT_TRUE(errors_.isEmpty());
  const auto requests = server_.Requests();
  // Three requests for two URLs: one of them is asked for again.
  EXPECT_EQ(requests.size(), 3u);
  for (const auto& r : requests)
    EXPECT_THAT(
        r,
        HasSubstr("\r\nUser-Agent: Opera/9.80 (Windows NT 5.1; U; zh-cn) Presto/2.5.24 Version/10.54\r\n"));

  const QPixmap shot = fm_.grab();
  // On a scaled screen the picture has more pixels than the window has units, so the size is
  // compared in units.
  EXPECT_EQ(shot.deviceIndependentSize().toSize(), QSize(620, 376));
  // scripts/screenshot.sh asks for the picture of the window after this run.
  if (const char* path = std::getenv("PIXREEL_WINDOW_SHOT"); path && *path) {
    EXPECT_TRUE(shot.save(path)) << path;
  }
}

// With --jobs the window shows the lines of a run with one worker, though
// URL 1 ends last.
TEST_F(WindowRun, SeveralWorkersShowTheLinesInUrlOrder) {
  // The replies have to overlap: the pause on /1 must not hold up /2 and /3.
  test::LoopbackServer parallel{test::LoopbackServer::Concurrent{}};
  parallel.Route("/1", Script().Pause(300).Send(HttpOk("one", {"Content-Type: image/png"})).Close());
  parallel.Route("/2", Script().Send(HttpOk("two", {"Content-Type: image/gif"})).Close());
  parallel.Route("/3", Script().Send(HttpOk("three", {"Content-Type: image/png"})).Close());
  // One worker for each URL, so none of them waits for a free worker.
  fm_.FRun->FOptions.Jobs = 3;
  Start(parallel.Url("/(*)"), "3");
  EXPECT_EQ(MemoLines(), (QStringList{Q("[1/3] " + parallel.Url("/1")), "ContentType: image/png", "] Done.",
                                      Q("[2/3] " + parallel.Url("/2")), "ContentType: image/gif", "] Done.",
                                      Q("[3/3] " + parallel.Url("/3")), "ContentType: image/png", "] Done.",
                                      Q(test::kHyphens), "] OK. "}));
  // The list has one entry for each file, repeated extensions included, so it checks the number of
  // files too.
  EXPECT_EQ(Extensions(dir_.Path()), (std::vector<std::string>{".gif", ".png", ".png"}));
  Drain();
  EXPECT_EQ(fm_.StatusPanel->text(), " 完成");
  EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(WindowRun, StopDuringUrlThreeEndsAfterIt) {
  const test::RunScenario s = test::PlayTenUrlsWithAPauseAtThree(server_, 300);
  QString caption_after_stop;
  // Starts as the opposite of what is expected, so the value must come from the action.
  bool enabled_after_stop = true;
  // FCurrent alone is not enough: the worker must also be busy, so that the click lands while URL
  // 3 is being fetched.
  OnceInsideRun stop([this] { return fm_.FRun->FCurrent == 3 && !fm_.FRun->FWorker->Idle(); },
                     [&] {
                       fm_.btnRodod->click();
                       // Read right after the click, because the end of the run sets the caption
                       // to "Rodod" and enables the button again.
                       caption_after_stop = fm_.btnRodod->text();
                       enabled_after_stop = fm_.btnRodod->isEnabled();
                     });
  Start(s.pattern, s.count);
  ASSERT_TRUE(stop.Done());
  EXPECT_EQ(caption_after_stop, "正在停止");
  EXPECT_FALSE(enabled_after_stop);
  // URL 3 is still fetched to its end and URL 4 is never asked for.
  EXPECT_EQ(server_.ConnectionCount(), 3u);
  for (const auto& r : server_.Requests()) EXPECT_THAT(r, Not(HasSubstr("/s/4.jpg")));
  EXPECT_EQ(Extensions(dir_.Path()).size(), s.saved.size());
  const QStringList memo = MemoLines();
  ASSERT_GE(memo.size(), static_cast<qsizetype>(s.memo.size()));
  // Only the end of the memo is compared, as many lines as the scenario lists. The size check
  // above keeps the start index from going negative.
  EXPECT_EQ(memo.mid(memo.size() - static_cast<qsizetype>(s.memo.size())), Q(s.memo));
  EXPECT_EQ(fm_.btnRodod->text(), "Rodod");
  EXPECT_TRUE(fm_.btnRodod->isEnabled());
}

// A cancelled dialog starts no run and leaves memo, status and caption alone. A count that is no
// number does start one: it has no URLs, yet it replaces the memo's text, reports its end and
// changes the caption.
TEST_F(WindowRun, RunsThatFetchNothing) {
  struct Case {
    const char* what;
    bool cancel;
    const char* count;
    QStringList memo;
    QStringList status;
    const char* caption;
  };
  // In this order: the cancel finds the window as it was created.
  const Case cases[] = {
      {"cancelled folder dialog", true, "5", {"Memo1"}, {}, "开  始"},
      {"count that is no number", false, "abc", {Q(test::kHyphens), "] OK. "}, {" 完成"}, "Rodod"},
  };
  for (const auto& c : cases) {
    // A null folder stands for the cancelled dialog. The next case needs the real folder back.
    folder_ = c.cancel ? QString() : Q(dir_.Str());
    status_history_.clear();
    Start(server_.Url("/(*)"), c.count);
    Drain();
    EXPECT_EQ(MemoLines(), c.memo) << c.what;
    EXPECT_EQ(status_history_, c.status) << c.what;
    EXPECT_EQ(fm_.btnRodod->text(), QString::fromUtf8(c.caption)) << c.what;
    EXPECT_TRUE(fm_.btnRodod->isEnabled()) << c.what;
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(WindowRun, SaveThatCannotBeMadeShowsOneErrorAndEndsTheRun) {
  const test::UnsavableRun s = test::PlaySaveThatCannotBeMade(server_, dir_);
  folder_ = Q(s.folder);
  Start(s.pattern, s.count);
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_EQ(button_at_error_, QStringList{"Rodod"});  // the box comes after the run, not during it
  EXPECT_TRUE(errors_[0].startsWith("Cannot create file \"" + folder_ + "/P")) << errors_[0].toStdString();
  EXPECT_TRUE(errors_[0].endsWith(".png\". " + QString::fromUtf8(std::strerror(ENOTDIR))))
      << errors_[0].toStdString();
  EXPECT_EQ(MemoLines(), Q(s.memo));
  // The box comes after the memo's last lines and the last status.
  EXPECT_EQ(memo_at_error_, QList<QStringList>{Q(s.memo)});
  ASSERT_FALSE(status_history_.isEmpty());
  // The panel showed the newest recorded status when the box came, and no status followed it.
  EXPECT_EQ(status_at_error_, QStringList{status_history_.last()});
  // The failed save ends the run, so no further URL is asked for.
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(fm_.btnRodod->text(), "Rodod");
  EXPECT_TRUE(fm_.btnRodod->isEnabled());
  // A run that broke off must not report that it is done.
  EXPECT_FALSE(status_history_.contains(" 完成"));
}

// Lines and status texts come faster than the window shows them: each
// line is there, in order, and the last status, as soon as the click
// returns. The memo keeps no undo history of the run's lines.
TEST_F(WindowRun, FastRunShowsEveryLineInOrderAndTheLastStatus) {
  constexpr int kUrls = 2000;
  constexpr int kMissEvery = 7;  // these answer 404 with no body
  struct Case {
    const char* what;
    int jobs;
  };
  for (const Case& c : {Case{"one worker", 1}, Case{"eight workers", 8}}) {
    // A new server for each case, with its own port, so the expected lines are built anew as well.
    test::LoopbackServer server{test::LoopbackServer::Concurrent{}};
    server.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
    QStringList expected;
    for (int i = 1; i <= kUrls; ++i) {
      const std::string path = "/" + std::to_string(i);
      expected << Q("[" + std::to_string(i) + "/" + std::to_string(kUrls) + "] " + server.Url(path));
      if (i % kMissEvery == 0) {
        // The route for this one path goes before the default reply. The reply names no content
        // type, which leaves the memo line below without one.
        server.Route(path,
                     Script().Send(test::HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
        expected << "ContentType: "
                 << "] Size=0";
      } else {
        expected << "ContentType: image/png"
                 << "] Done.";
      }
    }
    expected << Q(test::kHyphens) << "] OK. ";
    // A new folder for each case, so the file count at the end is not mixed with that of the run
    // before.
    const test::TempDir dir;
    folder_ = Q(dir.Str());
    status_history_.clear();
    fm_.FRun->FOptions.Jobs = c.jobs;
    Start(server.Url("/(*)"), std::to_string(kUrls));
    // 3 lines for each of 2000 URLs and 2 at the end make 6002. The second case uses the same
    // window, so this also shows that a run clears the memo first.
    EXPECT_EQ(MemoLines(), expected) << c.what;
    EXPECT_EQ(fm_.StatusPanel->text(), " 完成") << c.what;
    ASSERT_FALSE(status_history_.isEmpty()) << c.what;
    EXPECT_EQ(status_history_.last(), " 完成") << c.what;
    EXPECT_EQ(fm_.Memo1->document()->availableUndoSteps(), 0) << c.what;
    // 2000 / 7 is 285 in whole numbers, so 285 URLs answer 404 and 1715 files are saved.
    EXPECT_EQ(Extensions(dir.Path()).size(), static_cast<size_t>(kUrls - kUrls / kMissEvery)) << c.what;
    EXPECT_TRUE(errors_.isEmpty()) << c.what;
  }
}

// An error late in a fast run: its box finds every line before it and the
// status it broke on shown.
TEST_F(WindowRun, ErrorLateInAFastRunComesAfterTheMemosLastLines) {
  constexpr int kUrls = 500;
  server_.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  const QString last = " 正在连接 " + Q(server_.Url("/" + std::to_string(kUrls)));
  // Takes the place of the fixture's recorder, so it records the text itself, and does so before
  // it throws.
  fm_.OnStatusText = [&](const QString& t) {
    status_history_ << t;
    if (t == last) throw std::runtime_error("status bar is gone");
  };
  Start(server_.Url("/(*)"), std::to_string(kUrls));
  ASSERT_EQ(errors_, QStringList{"status bar is gone"});
  const QStringList memo = MemoLines();
  // The box saw the memo as it is after the run: no line was still waiting to be shown.
  EXPECT_EQ(memo_at_error_, QList<QStringList>{memo});
  EXPECT_EQ(status_at_error_, QStringList{last});
  // URLs 1 to 499 have three lines each, 1497 in all. Lines of URL 500, where the error strikes,
  // may follow, so neither this check nor the loop fixes their number.
  ASSERT_GE(memo.size(), 3 * (kUrls - 1));
  for (int i = 1; i < kUrls; ++i) {
    const qsizetype at = 3 * (i - 1);
    EXPECT_EQ(memo.mid(at, 3), (QStringList{Q("[" + std::to_string(i) + "/" + std::to_string(kUrls) + "] " +
                                              server_.Url("/" + std::to_string(i))),
                                            "ContentType: image/png", "] Done."}))
        << i;
  }
}

TEST_F(WindowRun, ErrorLeavingTheClickIsShownInTheBoxAndTheWindowGoesOn) {
  server_.SetDefault(Script().Send(HttpOk("data", {"Content-Type: image/png"})));
  const QString second = " 正在连接 " + Q(server_.Url("/2"));
  fm_.OnStatusText = [&](const QString& t) {
    status_history_ << t;
    if (t == second) throw std::runtime_error("status bar is gone");
  };
  Start(server_.Url("/(*)"), "3");
  EXPECT_EQ(errors_, QStringList{"status bar is gone"});
  EXPECT_EQ(button_at_error_, QStringList{"Rodod"});
  // The error came with the status for URL 2, before its request went out; only URL 1 reached the
  // server.
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  // The window is usable again: the next click runs.
  fm_.OnStatusText = nullptr;
  Start(server_.Url("/(*)"), "1");
  EXPECT_EQ(MemoLines().last(), "] OK. ");
  // Still the one error of the first run: the second added none.
  EXPECT_EQ(errors_.size(), 1);
}

// The folder name goes in as UTF-8 and must be found on disk with the same bytes. A conversion to
// GBK on the way would make a folder with another name. The run also has to create the folder, as
// nothing here does.
TEST_F(WindowRun, ChosenFolderIsUsedAsItIsUnderAnotherCodePage) {
  test::CodePageGuard gbk("GBK");
  folder_ = Q(dir_.Str() + "/中文");
  server_.SetDefault(Script().Send(HttpOk("data", {"Content-Type: image/png"})));
  Start(server_.Url("/(*)"), "1");
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
  EXPECT_EQ(test::FileNames(dir_.Path()), std::vector<std::string>{"中文"});
  EXPECT_EQ(Extensions(dir_.Path() / "中文"), std::vector<std::string>{".png"});
}

TEST_F(WindowRun, CloseDuringARunWaitsForItsEnd) {
  // The pause keeps the worker busy with the first URL long enough for the close to arrive in
  // mid-run.
  server_.Play(Script().Pause(300).Send(HttpOk("one", {"Content-Type: image/jpeg"})));
  server_.Play(Script().Send(HttpOk("two", {"Content-Type: image/jpeg"})));
  // Both start as the opposite of what is expected, so they pass only if the action set them.
  bool closed = true, visible = false;
  OnceInsideRun close([this] { return fm_.FRun->InRun() && !fm_.FRun->FWorker->Idle(); },
                      [&] {
                        // close() returns false because the window refuses to close during the
                        // run.
                        closed = fm_.close();
                        visible = fm_.isVisible();
                      });
  Start(server_.Url("/c/(*)"), "2");
  ASSERT_TRUE(close.Done());
  EXPECT_FALSE(closed);
  EXPECT_TRUE(visible);
  // The close does not cut the run short: it reaches its usual last lines and saves both files.
  // Only then is the window hidden.
  EXPECT_EQ(MemoLines().mid(MemoLines().size() - 2), (QStringList{Q(test::kHyphens), "] OK. "}));
  EXPECT_EQ(Extensions(dir_.Path()).size(), 2u);
  EXPECT_FALSE(fm_.isVisible());
}

TEST_F(WindowRun, CloseWhenIdleClosesAtOnce) {
  EXPECT_TRUE(fm_.close());
  EXPECT_FALSE(fm_.isVisible());
  // The request is state outside the window, which is why the fixture clears it before and after
  // each test. Closing an idle window must not set it.
  EXPECT_FALSE(TerminateRequested());
}

TEST_F(WindowRun, StatusShowsProgressDuringASlowBodyAndEndsWithDone) {
  server_.SetDefault(
      Script().SendInPieces(HttpOk(std::string(40000, 'p'), {"Content-Type: image/png"}), 4000, 50));
  Start(server_.Url("/p(*)"), "1");
  // Progress texts may still be queued when the click returns; they have to be in the history
  // before it is judged.
  Drain();
  // 40000 / 1024 is 39.06, shown as 39K. The \D takes any decimal separator, since that depends on
  // the user's locale.
  const QRegularExpression progress(R"(^\[1/1\] 已下载: \d+K/39K \(\d+\D\d\d%\)$)");
  int progress_texts = 0;
  for (const QString& t : status_history_) {
    if (t == " 正在连接 " + Q(server_.Url("/p1")) || t == " 完成") continue;
    ++progress_texts;
    EXPECT_TRUE(progress.match(t).hasMatch()) << t.toStdString();
  }
  // How many progress texts appear depends on timing, so the test asks only for at least one.
  EXPECT_GT(progress_texts, 0);
  ASSERT_FALSE(status_history_.isEmpty());
  EXPECT_EQ(status_history_.first(), " 正在连接 " + Q(server_.Url("/p1")));
  EXPECT_EQ(status_history_.last(), " 完成");
  EXPECT_EQ(fm_.StatusPanel->text(), " 完成");
}

}  // namespace
}  // namespace pixreel
