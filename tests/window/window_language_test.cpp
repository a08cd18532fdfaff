// The window in English: its own texts and those the run hands it are
// translated, the run's memo lines are not, and without the translation
// every text is as written.
#include <langinfo.h>
#include <locale.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "app/window/window_language.h"
#include "support/code_page_guard.h"
#include "support/files.h"
#include "window_fixture.h"

namespace pixreel {
namespace {

// Installs a language for as long as it lives; made before the window, so
// the window's own texts come out in it.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(TWindowLanguage Language) { installed_ = InstallWindowLanguage(Language); }
  ~ScopedLanguage() { InstallWindowLanguage(TWindowLanguage::Chinese); }
  bool Installed() const { return installed_; }

 private:
  bool installed_ = false;
};

// The language comes first: base classes are made in order.
class EnglishWindow : private ScopedLanguage, public WindowTest {
 protected:
  EnglishWindow() : ScopedLanguage(TWindowLanguage::English) {}
  void SetUp() override { ASSERT_TRUE(Installed()); }
};

TEST(WindowLanguage, LangValuesAndTheSystemLocale) {
  struct Case {
    const char* value;
    QLocale system;
    bool taken;
    TWindowLanguage language;
  };
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  const QLocale taiwan(QLocale::Chinese, QLocale::Taiwan);
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  const Case cases[] = {
      {"en", chinese, true, TWindowLanguage::English},
      {"zh", english, true, TWindowLanguage::Chinese},
      {"auto", chinese, true, TWindowLanguage::Chinese},
      {"auto", taiwan, true, TWindowLanguage::Chinese},
      {"auto", english, true, TWindowLanguage::English},
      {"auto", german, true, TWindowLanguage::English},  // no German: English rather than Chinese
      {"fr", english, false, TWindowLanguage::Chinese},
      {"EN", english, false, TWindowLanguage::Chinese},
      {"", english, false, TWindowLanguage::Chinese},
  };
  for (const Case& c : cases) {
    TWindowLanguage got = TWindowLanguage::Chinese;
    std::string error;
    EXPECT_EQ(ReadWindowLanguage(c.value, c.system, got, error), c.taken) << c.value;
    EXPECT_EQ(got, c.language) << c.value << " " << c.system.name().toStdString();
    EXPECT_EQ(error, c.taken ? "" : " takes en, zh or auto") << c.value;
  }
}

// The user's decimal separator (LC_NUMERIC, else LC_ALL or LANG), as the
// run's progress text looks it up.
QString UserDecimalSeparator() {
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (!loc) return ".";
  const QString sep = QString::fromUtf8(nl_langinfo_l(RADIXCHAR, loc));
  freelocale(loc);
  return sep.isEmpty() ? "." : sep;
}

TRunStatus Status(TRunStatus::TActivity Activity, std::string Url = "", int64_t Received = 0,
                  int64_t Announced = -1) {
  TRunStatus status;
  status.Activity = Activity;
  status.Url = std::move(Url);
  status.Current = 3;
  status.Total = 10;
  status.Received = Received;
  status.Announced = Announced;
  return status;
}

// The run's state and status as the window shows them, in Chinese and in
// English: its fixed words translated, what the status carries kept.
TEST(WindowLanguage, RunTextsAreTranslatedAtDisplay) {
  using A = TRunStatus::TActivity;
  struct Case {
    std::optional<TRunState> state;  // else the status
    TRunStatus status;
    const char* chinese;
    const char* english;
  };
  const Case cases[] = {
      {TRunState::Running, {}, "停止", "Stop"},
      {TRunState::Stopping, {}, "正在停止", "Stopping"},
      {TRunState::IdleAfterRun, {}, "Rodod", "Start"},
      {TRunState::IdleBeforeFirstRun, {}, "开  始", "Start"},
      {{}, Status(A::Done), " 完成", " Done"},
      {{},
       Status(A::Connecting, "http://127.0.0.1:8/a 完成"),
       " 正在连接 http://127.0.0.1:8/a 完成",
       " Connecting to http://127.0.0.1:8/a 完成"},
      {{},
       Status(A::Receiving, "", 12288, 39936),
       "[3/10] 已下载: 12K/39K (30.77%)",
       "[3/10] received: 12K/39K (30.77%)"},
      {{}, Status(A::Receiving, "", 12288), "[3/10] 已下载: 12K", "[3/10] received: 12K"},
      // The words only where the run puts them: a URL's own stay.
      {{}, Status(A::Connecting, "x 正在连接 y"), " 正在连接 x 正在连接 y", " Connecting to x 正在连接 y"},
  };
  const test::CodePageGuard cp("UTF-8");
  const QString sep = UserDecimalSeparator();
  for (TWindowLanguage language : {TWindowLanguage::Chinese, TWindowLanguage::English}) {
    const ScopedLanguage scoped(language);
    ASSERT_TRUE(scoped.Installed());
    for (const Case& c : cases) {
      QString want = QString::fromUtf8(language == TWindowLanguage::English ? c.english : c.chinese);
      if (want.endsWith("%)")) want.replace(want.lastIndexOf(u'.'), 1, sep);
      EXPECT_EQ(c.state ? ShownCaption(*c.state) : ShownStatus(c.status), want) << c.chinese;
    }
    const QString error = QString::fromUtf8("Cannot create file \"/x/P1.png\". Not a directory");
    EXPECT_EQ(ShownError(error), error);
  }
}

// The window's own texts in each language, each inside the fixed geometry.
TEST(WindowLanguage, LabelsAreTranslatedAndFitTheirPlaces) {
  struct Case {
    TWindowLanguage language;
    const char* button;
    const char* padding;
    const char* dialog;
  };
  const Case cases[] = {
      {TWindowLanguage::Chinese, "开  始", "补零", "选择保存目录"},
      {TWindowLanguage::English, "Start", "Pad", "Choose the folder to save into"},
  };
  for (const Case& c : cases) {
    const ScopedLanguage scoped(c.language);
    ASSERT_TRUE(scoped.Installed());
    TfmIndex fm;
    fm.show();
    EXPECT_EQ(fm.btnRodod->text(), QString::fromUtf8(c.button));
    EXPECT_EQ(fm.cbxPadding->text(), QString::fromUtf8(c.padding));
    EXPECT_EQ(FolderDialogTitle(), QString::fromUtf8(c.dialog));
    EXPECT_EQ(fm.windowTitle(), "Quelmar.Pixreel");
    EXPECT_EQ(fm.btnRodod->geometry(), QRect(535, 8, 75, 25));
    EXPECT_EQ(fm.cbxPadding->geometry(), QRect(474, 12, 55, 17));
    EXPECT_LE(fm.cbxPadding->sizeHint().width(), fm.cbxPadding->width()) << c.padding;
    for (const char* caption : {c.button, "Stopping", "停止", "正在停止"})
      EXPECT_LE(fm.btnRodod->fontMetrics().horizontalAdvance(QString::fromUtf8(caption)) + 8,
                fm.btnRodod->width())
          << caption;
    EXPECT_EQ(fm.size(), QSize(620, 376));
  }
}

using EnglishRun = EnglishWindow;

// The run's memo lines are those of the Chinese window; the button and the
// status line speak English.
TEST_F(EnglishRun, ShowsTheRunsOwnLinesWithEnglishStatusAndButton) {
  const test::RunScenario s = test::PlayTwoUrlsWithOneShortBody(server_);
  EXPECT_EQ(fm_.btnRodod->text(), "Start");
  Start(s.pattern, s.count);
  EXPECT_EQ(MemoLines(), Q(s.memo));
  Drain();
  EXPECT_EQ(fm_.StatusPanel->text(), " Done");
  ASSERT_FALSE(status_history_.isEmpty());
  EXPECT_EQ(status_history_.first(), " Connecting to " + Q(server_.Url("/g/1")));
  for (const QString& t : status_history_)
    EXPECT_FALSE(t.contains(QString::fromUtf8("正在连接"))) << t.toStdString();
  EXPECT_EQ(status_history_.last(), " Done");
  EXPECT_EQ(fm_.btnRodod->text(), "Start");
  EXPECT_TRUE(errors_.isEmpty());
  // scripts/screenshot.sh asks for the English window after this run.
  if (const char* path = std::getenv("PIXREEL_WINDOW_SHOT"); path && *path) {
    EXPECT_TRUE(fm_.grab().save(path)) << path;
  }
}

TEST_F(EnglishRun, ErrorBoxAndButtonAtItAreEnglish) {
  const test::UnsavableRun s = test::PlaySaveThatCannotBeMade(server_, dir_);
  folder_ = Q(s.folder);
  Start(s.pattern, s.count);
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_EQ(button_at_error_, QStringList{"Start"});
  EXPECT_TRUE(errors_[0].startsWith("Cannot create file \"" + folder_ + "/P")) << errors_[0].toStdString();
  EXPECT_TRUE(errors_[0].endsWith(".png\". " + QString::fromUtf8(std::strerror(ENOTDIR))))
      << errors_[0].toStdString();
  EXPECT_EQ(MemoLines(), Q(s.memo));
}

}  // namespace
}  // namespace pixreel
