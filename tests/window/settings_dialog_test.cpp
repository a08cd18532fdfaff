// The settings dialog made from the option rows, what OK writes, and the
// memo's menu.
#include <gmock/gmock.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QUrl>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/frontend/config_file.h"
#include "app/frontend/usage_layout.h"
#include "app/window/memo_menu.h"
#include "app/window/settings_dialog.h"
#include "app/window/window_language.h"
#include "app/window/window_start.h"
#include "support/files.h"
#include "window_fixture.h"

namespace pixreel {
namespace {

using test::HttpOk;
using test::Script;

const TFlagShape& RunRow(std::string_view Long) {
  for (const TOptionRow& row : RunOptionRows())
    if (row.Long == Long) return row;
  throw std::runtime_error("no row " + std::string(Long));
}

// The dialog over the config file of a fresh XDG_CONFIG_HOME, the variable
// put back afterwards.
class Settings : public WindowTest {
 protected:
  Settings() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", home_.Str().c_str(), 1);
  }
  ~Settings() override {
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  std::string Path() const { return DefaultConfigPath(); }
  TSettingsSource Source() const { return {.Path = Path(), .Unread = false, .Given = {}}; }
  void WriteConfig(const std::string& Text) { home_.Write("pixreel/pixreel.conf", Text); }
  std::string Config() const { return test::ReadFile(Path()); }
  template <typename TEditor>
  static TEditor* Editor(const TSettingsDialog& Dialog, std::string_view Long) {
    auto* editor = qobject_cast<TEditor*>(Dialog.Field(RunRow(Long)));
    EXPECT_NE(editor, nullptr) << Long;
    return editor;
  }

  test::TempDir home_;
  std::optional<std::string> old_;
};

// What a row's field must be, from what the row says of its value.
bool FitsItsRow(const TFlagShape& Row, QWidget* Field) {
  if (Row.Kind == TValueKind::Switch || (Row.Kind == TValueKind::Text && Row.Choices.size() == 1))
    return qobject_cast<QCheckBox*>(Field);
  if (Row.Repeatable) return qobject_cast<QPlainTextEdit*>(Field);
  if (Row.Kind == TValueKind::Text && !Row.Choices.empty()) {
    auto* combo = qobject_cast<QComboBox*>(Field);
    return combo && combo->count() == static_cast<int>(Row.Choices.size()) + 1;
  }
  if (Row.Kind == TValueKind::Count) {
    // Within the bounds; one below them when it may be left unset, the
    // words past them.
    auto* spin = qobject_cast<QSpinBox*>(Field);
    return spin && (spin->minimum() == Row.Min || spin->minimum() == Row.Min - 1) &&
           spin->maximum() == Row.Max + static_cast<int64_t>(Row.Choices.size());
  }
  if (Row.Kind == TValueKind::Seconds) return qobject_cast<QDoubleSpinBox*>(Field);
  return qobject_cast<QLineEdit*>(Field);
}

TEST_F(Settings, EveryRowThatIsASettingHasItsFieldAndNoOtherDoes) {
  TSettingsDialog dialog(Source());
  int shown = 0;
  auto check = [&](const TFlagShape& row) {
    QWidget* field = dialog.Field(row);
    if (!IsSetting(row)) {
      EXPECT_EQ(field, nullptr) << row.Long;
      return;
    }
    ++shown;
    ASSERT_NE(field, nullptr) << row.Long;
    EXPECT_TRUE(FitsItsRow(row, field)) << row.Long;
    EXPECT_EQ(field->toolTip(), Q(FlagHelp(row))) << row.Long;
    // A chooser beside every field of a row that names files.
    EXPECT_EQ(field->parentWidget()->findChild<QWidget*>("Chooser") != nullptr, row.NamesFile != nullptr)
        << row.Long;
  };
  for (const auto& row : WindowRows()) check(row);
  for (const auto& row : RunOptionRows()) check(row);
  for (const auto& row : ConfigRows()) check(row);
  EXPECT_EQ(static_cast<size_t>(shown), TSettingsDialog::Rows().size());
  // -h, --run-into, the boxes' texts and -i are no settings.
  EXPECT_EQ(dialog.Field(RunRow("--input-file")), nullptr);
}

// Comments, blank lines, lines the dialog does not show and lines it
// leaves alone stay byte for byte; a changed value is written where its
// line stands, a new one at the end, a default nowhere.
TEST_F(Settings, OkWritesTheChangesInPlaceAndKeepsTheRest) {
  const std::string before =
      "# my settings\n"
      "pattern = http://example/(*).jpg\n"
      "\n"
      "jobs=2\n"
      "wait = 0.50\n"
      "header = A: 1\n";
  WriteConfig(before);
  TSettingsDialog dialog(Source());
  EXPECT_EQ(Editor<QSpinBox>(dialog, "--jobs")->value(), 2);
  ASSERT_TRUE(dialog.Save());
  EXPECT_EQ(Config(), before) << "nothing changed, nothing written";

  Editor<QSpinBox>(dialog, "--jobs")->setValue(8);
  Editor<QCheckBox>(dialog, "--location")->setChecked(true);
  Editor<QSpinBox>(dialog, "--max-redirs")->setValue(20);  // its default
  Editor<QLineEdit>(dialog, "--user-agent")->setText("Agent/1");
  Editor<QPlainTextEdit>(dialog, "--header")->setPlainText("A: 1\nB: 2");
  ASSERT_TRUE(dialog.Save()) << dialog.Note()->text().toStdString();
  EXPECT_EQ(Config(),
            "# my settings\n"
            "pattern = http://example/(*).jpg\n"
            "\n"
            "jobs = 8\n"
            "wait = 0.50\n"
            "header = A: 1\n"
            "header = B: 2\n"
            "location\n"
            "user-agent = Agent/1\n");
}

TEST_F(Settings, NoFileIsMadeForDefaults) {
  TSettingsDialog dialog(Source());
  Editor<QSpinBox>(dialog, "--jobs")->setValue(3);
  Editor<QSpinBox>(dialog, "--jobs")->setValue(1);
  ASSERT_TRUE(dialog.Save());
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

// The field of the bad value says what the command line would, the others
// say nothing, and the file stays as it was until the value is mended.
TEST_F(Settings, ABadValueIsRefusedAtItsFieldAndNothingIsWritten) {
  WriteConfig("# keep\njobs = 2\n");
  TSettingsDialog dialog(Source());
  Editor<QSpinBox>(dialog, "--jobs")->setValue(5);
  Editor<QLineEdit>(dialog, "--proxy")->setText("host:port");
  Editor<QLineEdit>(dialog, "--accept-type")->setText("image");
  EXPECT_FALSE(dialog.Save());
  EXPECT_EQ(Config(), "# keep\njobs = 2\n");
  EXPECT_TRUE(dialog.Problem(RunRow("--proxy"))->isVisibleTo(&dialog));
  EXPECT_EQ(dialog.Problem(RunRow("--proxy"))->text(), "--proxy needs [http://]HOST:PORT");
  EXPECT_EQ(dialog.Problem(RunRow("--accept-type"))->text(),
            "--accept-type needs media types such as image/*,video/mp4");
  EXPECT_FALSE(dialog.Problem(RunRow("--jobs"))->isVisibleTo(&dialog));

  Editor<QLineEdit>(dialog, "--proxy")->setText("127.0.0.1:3128");
  Editor<QLineEdit>(dialog, "--accept-type")->clear();
  ASSERT_TRUE(dialog.Save());
  EXPECT_FALSE(dialog.Problem(RunRow("--proxy"))->isVisibleTo(&dialog));
  EXPECT_EQ(Config(), "# keep\njobs = 5\nproxy = 127.0.0.1:3128\n");
}

// A value of the file that its spin box cannot show is told at open, and
// OK writes what the field shows in its place.
TEST_F(Settings, ABadValueOfTheFileIsToldAndMended) {
  WriteConfig("jobs = 0\n");
  TSettingsDialog dialog(Source());
  EXPECT_EQ(dialog.Problem(RunRow("--jobs"))->text(), "--jobs needs a number from 1 to 64");
  ASSERT_TRUE(dialog.Save());
  EXPECT_EQ(Config(), "jobs = 1\n");
}

// A flag of the window's command line holds its field, wins over the new
// file, and the next run takes the file's other values.
TEST_F(Settings, TheCommandLineHoldsItsFieldsAndTheNextRunTakesTheRest) {
  WriteConfig("max-redirs = 7\n");
  TWindowStart start;
  std::string error;
  ASSERT_TRUE(ReadWindowStart({"-j", "4", "--pattern", "x(*)"}, start, error)) << error;
  ApplyWindowStart(start, fm_);
  ASSERT_TRUE(fm_.ShowSettings);
  TSettingsDialog dialog({.Path = start.ConfigPath, .Unread = false, .Given = start.Given});
  auto* jobs = Editor<QSpinBox>(dialog, "--jobs");
  EXPECT_FALSE(jobs->isEnabled());
  EXPECT_NE(dialog.HeldNote(RunRow("--jobs")), nullptr);
  EXPECT_TRUE(Editor<QSpinBox>(dialog, "--max-redirs")->isEnabled());
  EXPECT_EQ(dialog.HeldNote(RunRow("--max-redirs")), nullptr);

  Editor<QSpinBox>(dialog, "--max-redirs")->setValue(3);
  Editor<QCheckBox>(dialog, "--fail")->setChecked(true);
  ASSERT_TRUE(dialog.Save());
  ApplyChangedConfig(start, fm_);
  EXPECT_EQ(fm_.FRun->FOptions.MaxRedirects, 3);
  EXPECT_TRUE(fm_.FRun->FOptions.FailOnHttpError);
  EXPECT_EQ(fm_.FRun->FOptions.Jobs, 4);
  EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(Settings, TheDialogSpeaksEnglishOnRequest) {
  ASSERT_TRUE(InstallWindowLanguage(TWindowLanguage::English));
  TSettingsDialog english({.Path = Path(), .Unread = false, .Given = {&RunRow("--jobs")}});
  EXPECT_EQ(english.windowTitle(), "Settings");
  EXPECT_EQ(english.HeldNote(RunRow("--jobs"))->text(),
            "Given on the command line, which wins over this value");
  ASSERT_TRUE(InstallWindowLanguage(TWindowLanguage::Chinese));
  TSettingsDialog chinese(Source());
  EXPECT_EQ(chinese.windowTitle(), "设置");
}

// The menu's entry and Ctrl+, open the settings.
TEST_F(Settings, TheMemosMenuAndCtrlCommaOpenTheSettings) {
  int settings_shown = 0;
  fm_.ShowSettings = [&] { ++settings_shown; };
  const std::unique_ptr<QMenu> menu = MemoMenu(fm_);
  auto* entry = menu->findChild<QAction*>("actSettings");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->isEnabled());
  entry->trigger();
  for (QAction* action : fm_.actions())
    if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Comma)) action->trigger();
  EXPECT_EQ(settings_shown, 2);
}

// After a run with failures the menu copies their URLs, one a line, and
// opens the run's folder; before a run it offers neither.
TEST_F(Settings, TheMemosMenuCopiesTheFailedUrlsAndOpensTheFolder) {
  server_.Route("/1", Script().Send(HttpOk("one", {"Content-Type: image/png"})).Close());
  server_.Route("/2", Script().Send(test::HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
  server_.Route("/3", Script().Send(test::HttpResponse("HTTP/1.1 500 Oops", {"Content-Length: 0"}, "")));
  QList<QUrl> opened;
  fm_.OpenFolder = [&](const QUrl& Folder) {
    opened << Folder;
    return true;
  };
  auto entry = [](QMenu& Menu, const char* Name) {
    for (QAction* action : Menu.actions())
      if (action->objectName() == Name) return action;
    ADD_FAILURE() << Name;
    return static_cast<QAction*>(nullptr);
  };
  {
    const std::unique_ptr<QMenu> before = MemoMenu(fm_);
    EXPECT_FALSE(entry(*before, "actCopyFailed")->isEnabled());
    EXPECT_FALSE(entry(*before, "actOpenFolder")->isEnabled());
  }
  fm_.FRun->FOptions.FailOnHttpError = true;
  QGuiApplication::clipboard()->clear();
  Start(server_.Url("/(*)"), "3");
  const std::unique_ptr<QMenu> menu = MemoMenu(fm_);
  QAction* copy = entry(*menu, "actCopyFailed");
  ASSERT_TRUE(copy->isEnabled());
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(server_.Url("/2") + "\n" + server_.Url("/3") + "\n"));
  entry(*menu, "actOpenFolder")->trigger();
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder_)});
}

}  // namespace
}  // namespace pixreel
