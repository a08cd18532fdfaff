#include <gmock/gmock.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/window/window_language.h"
#include "app/window/window_start.h"
#include "support/files.h"
#include "window_fixture.h"

namespace pixreel {
namespace {

using test::Extensions;
using test::HttpOk;
using test::Script;
using ::testing::HasSubstr;

// The window's config file under a fresh XDG_CONFIG_HOME, the variable put
// back afterwards.
class WindowConfig : public WindowTest {
 protected:
  WindowConfig() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", home_.Str().c_str(), 1);
  }
  ~WindowConfig() override {
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  std::string WriteConfig(const std::string& Text) {
    return home_.Write("pixreel/pixreel.conf", Text).string();
  }

  test::TempDir home_;
  std::optional<std::string> old_;
};

// The file's jobs reach the window's run (three URLs at once, each held a
// while so that all three are open together), its window-only names fill
// the boxes, and the command line wins.
TEST_F(WindowConfig, TheFilesJobsAndBoxesReachTheRun) {
  test::LoopbackServer parallel{test::LoopbackServer::Concurrent{}};
  parallel.Route("/1", Script().Pause(300).Send(HttpOk("one", {"Content-Type: image/png"})).Close());
  parallel.Route("/2", Script().Pause(300).Send(HttpOk("two", {"Content-Type: image/gif"})).Close());
  parallel.Route("/3", Script().Pause(300).Send(HttpOk("three", {"Content-Type: image/png"})).Close());
  WriteConfig("# the window's\njobs = 3\npattern = " + parallel.Url("/(*)") +
              "\ncount = 9\nheader = X-From: config\n");
  TWindowStart start;
  std::string error;
  ASSERT_TRUE(ReadWindowStart({"--count", "3"}, start, error)) << error;
  EXPECT_EQ(start.ConfigError, "");
  ApplyWindowStart(start, fm_);
  EXPECT_EQ(fm_.FRun->FOptions.Jobs, 3);
  EXPECT_EQ(fm_.edtAddress->text(), Q(parallel.Url("/(*)")));
  EXPECT_EQ(fm_.edtMax->text(), "3");
  fm_.btnRodod->click();
  EXPECT_EQ(Extensions(dir_.Path()), (std::vector<std::string>{".gif", ".png", ".png"}));
  EXPECT_EQ(parallel.PeakConnections(), 3u);
  ASSERT_EQ(parallel.Requests().size(), 3u);
  for (const std::string& r : parallel.Requests()) EXPECT_THAT(r, HasSubstr("\r\nX-From: config\r\n"));
  EXPECT_TRUE(errors_.isEmpty());
}

// A bad line: the error box names the file and the line, the button stays
// disabled and nothing is fetched; --no-config leaves the file unread, and
// without a file the window starts as it always has.
TEST_F(WindowConfig, ABadLineShowsTheErrorBoxAndStartsNoRun) {
  const std::string file = WriteConfig("location\njobs = 0\n");
  TWindowStart start;
  std::string error;
  ASSERT_TRUE(ReadWindowStart({"--pattern", server_.Url("/(*)")}, start, error)) << error;
  ApplyWindowStart(start, fm_);
  EXPECT_EQ(errors_, QStringList{Q(file + ":2: --jobs needs a number from 1 to 64")});
  EXPECT_FALSE(fm_.btnRodod->isEnabled());
  EXPECT_FALSE(fm_.FRun->FOptions.FollowRedirects);
  EXPECT_EQ(fm_.FRun->FOptions.Jobs, 1);
  EXPECT_EQ(server_.ConnectionCount(), 0u);

  TWindowStart unread;
  ASSERT_TRUE(ReadWindowStart({"--no-config", "-j", "2"}, unread, error)) << error;
  EXPECT_EQ(unread.ConfigError, "");
  EXPECT_EQ(unread.Options.Jobs, 2);
  EXPECT_FALSE(unread.Options.FollowRedirects);

  // Rows the window keeps for its command line are no names of the file's.
  WriteConfig("run-into = /tmp\n");
  TWindowStart run_into;
  ASSERT_TRUE(ReadWindowStart({}, run_into, error)) << error;
  EXPECT_EQ(run_into.ConfigError, file + ":1: unknown option run-into");
  EXPECT_FALSE(run_into.Window.RunInto);

  // A command line the window cannot take is still its own error.
  EXPECT_FALSE(ReadWindowStart({"--bogus"}, run_into, error));
  EXPECT_EQ(error, "unknown option --bogus");

  std::filesystem::remove(file);
  TWindowStart plain;
  ASSERT_TRUE(ReadWindowStart({}, plain, error)) << error;
  EXPECT_EQ(plain.ConfigError, "");
  EXPECT_EQ(plain.Options.Jobs, 1);
  EXPECT_FALSE(plain.Window.Pattern);
}

// lang = en in the file: the window starts in English, its run's texts
// shown in English, the command line's --lang winning over the file.
TEST_F(WindowConfig, TheFilesLangChoosesTheWindowsTexts) {
  WriteConfig("lang = en\n");
  TWindowStart start;
  std::string error;
  ASSERT_TRUE(ReadWindowStart({}, start, error)) << error;
  EXPECT_EQ(start.ConfigError, "");
  EXPECT_EQ(start.Window.Language, TWindowLanguage::English);
  ASSERT_TRUE(InstallWindowLanguage(start.Window.Language));
  EXPECT_EQ(ShownCaption(TRunState::Running), "Stop");
  ASSERT_TRUE(InstallWindowLanguage(TWindowLanguage::Chinese));
  EXPECT_EQ(ShownCaption(TRunState::Running), QString::fromUtf8("停止"));

  TWindowStart overridden;
  ASSERT_TRUE(ReadWindowStart({"--lang", "zh"}, overridden, error)) << error;
  EXPECT_EQ(overridden.Window.Language, TWindowLanguage::Chinese);
}

}  // namespace
}  // namespace pixreel
