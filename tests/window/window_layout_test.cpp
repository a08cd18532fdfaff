/*
 * Checks the window at rest: the places and texts of its controls, its size, flags, icon, tab
 * order and the folder dialog's start. No test here starts a run. The layout tests read the
 * fixture's shown window fm_, and one of them hands it a status directly to see that a long text
 * moves nothing. The folder dialog test needs no window: ScopedHome redirects the environment to a
 * temporary home, and the test changes that home step by step.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>

#include <QDir>
#include <QStandardPaths>

#include "window_fixture.h"

namespace pixreel {
namespace {

using WindowLayout = WindowTest;

// Tries one widget kind after the other. A widget of another kind, such as the status bar, gives a
// null QString, which compares equal to the empty text in the table.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
  return {};
}

TEST_F(WindowLayout, ControlsHaveTheirNamesPlacesAndTexts) {
  struct Case {
    const char* name;
    const char* class_name;
    QRect geometry;
    const char* text;
  };
  const Case cases[] = {
      {"btnRodod", "QPushButton", {535, 8, 75, 25}, "开  始"},
      {"edtAddress", "QLineEdit", {8, 10, 397, 21}, "(*).jpg"},
      {"edtMax", "QLineEdit", {411, 10, 45, 21}, "100"},
      {"Memo1", "QPlainTextEdit", {8, 39, 602, 310}, "Memo1"},
      {"cbxPadding", "QCheckBox", {474, 12, 55, 17}, "补零"},
      {"StatusBar1", "QStatusBar", {0, 357, 620, 19}, ""},
  };
  for (const auto& c : cases) {
    auto* w = fm_.findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    // Geometry is relative to the parent, so the rectangles below are window coordinates only for
    // direct children of the window.
    EXPECT_EQ(w->parentWidget(), &fm_) << c.name;
    EXPECT_STREQ(w->metaObject()->className(), c.class_name) << c.name;
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    EXPECT_EQ(TextOf(w), QString::fromUtf8(c.text)) << c.name;
  }
  EXPECT_FALSE(fm_.cbxPadding->isChecked());
  EXPECT_TRUE(fm_.btnRodod->isEnabled());
  EXPECT_FALSE(fm_.Memo1->isReadOnly());
  EXPECT_EQ(fm_.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(fm_.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(fm_.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The status bar's one panel: empty, across the whole bar.
  EXPECT_EQ(fm_.StatusPanel->parentWidget(), fm_.StatusBar1);
  EXPECT_TRUE(fm_.StatusPanel->text().isEmpty());
  // The bar is 620 wide, so the panel has to take at least 600 of it.
  EXPECT_GE(fm_.StatusPanel->width(), fm_.StatusBar1->width() - 20);
}

TEST_F(WindowLayout, LongStatusTextKeepsTheBarInPlace) {
  // " 正在连接 " and a URL: 401 characters.
  TRunStatus status;
  status.Activity = TRunStatus::TActivity::Connecting;
  status.Url = std::string(395, 'x');
  fm_.ShowStatus(status);
  // A longer text may post a new layout; the geometry is read only after such events are
  // delivered.
  Drain();
  // The prefix is a space, four Chinese characters and a space: 6 + 395 = 401. The panel holds the
  // whole text, not a shortened one.
  EXPECT_EQ(fm_.StatusPanel->text().size(), 401);
  EXPECT_EQ(fm_.StatusBar1->geometry(), QRect(0, 357, 620, 19));
  EXPECT_LE(fm_.StatusPanel->geometry().right(), 620);
  EXPECT_EQ(fm_.size(), QSize(620, 376));
}

TEST_F(WindowLayout, WindowIsFixedCentredAndCannotBeMaximised) {
  EXPECT_EQ(fm_.objectName(), "fmIndex");
  EXPECT_EQ(fm_.windowTitle(), "Quelmar.Pixreel");
  EXPECT_EQ(fm_.size(), QSize(620, 376));
  // Equal minimum and maximum sizes are what keeps the user from resizing the window.
  EXPECT_EQ(fm_.minimumSize(), QSize(620, 376));
  EXPECT_EQ(fm_.maximumSize(), QSize(620, 376));
  const Qt::WindowFlags flags = fm_.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(fm_.font().family(), "Tahoma");
  EXPECT_EQ(fm_.font().pointSize(), 8);
  EXPECT_EQ(fm_.palette().color(QPalette::Window), fm_.palette().color(QPalette::Button));
  ASSERT_NE(fm_.screen(), nullptr);
  // Compares the centre of the frame, title bar included, with that of the usable screen area.
  // Whole-pixel centres can be off by rounding, hence the small tolerance.
  const QPoint off = fm_.frameGeometry().center() - fm_.screen()->availableGeometry().center();
  EXPECT_LE(off.manhattanLength(), 2) << off.x() << "," << off.y();
}

TEST_F(WindowLayout, WindowShowsTheIconTheDesktopEntryNames) {
  // The SVG the install puts beside the desktop entry, drawn by Qt's plugin
  // (libqt6svg6) as the window's own.
  const QIcon installed(QStringLiteral(PIXREEL_ICON));
  const QImage expected = installed.pixmap(QSize(32, 32)).toImage();
  // Two null images compare equal, so without this check a missing plugin could let the comparison
  // below pass.
  ASSERT_FALSE(expected.isNull()) << "the SVG icon plugin is missing";
  EXPECT_EQ(fm_.windowIcon().pixmap(QSize(32, 32)).toImage(), expected);
}

TEST_F(WindowLayout, TabGoesThroughTheControlsInOrder) {
  QStringList order;
  QWidget* w = fm_.btnRodod;
  // The focus chain is a ring, so the walk ends on coming back to the button. The limit of 100
  // only stops a chain that never does.
  for (int i = 0; i < 100; ++i) {  // the chain holds every widget of the window
    // Widgets that Tab does not stop at are in the chain too and are left out of the order.
    if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
    w = w->nextInFocusChain();
    if (w == fm_.btnRodod) break;
  }
  EXPECT_EQ(order, (QStringList{"btnRodod", "edtAddress", "edtMax", "Memo1", "cbxPadding"}));
  // Otherwise Tab in the memo would type a tab character and the focus would stay there.
  EXPECT_TRUE(fm_.Memo1->tabChangesFocus());
}

// Points HOME and the XDG folders at a temporary home for one test.
class ScopedHome {
 public:
  // Both old values are saved before either is overwritten. XDG_CONFIG_HOME is set as well, since
  // a value from the caller's environment would lead to another user-dirs.dirs.
  explicit ScopedHome(const QString& home) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
  }
  ~ScopedHome() {
    for (const auto& s : saved_) {
      if (s.set)
        qputenv(s.name, s.value);
      else
        qunsetenv(s.name);
    }
  }

 private:
  struct Saved {
    const char* name;
    QByteArray value;
    // Tells an unset variable from an empty one, so that the destructor removes the first and
    // restores the second.
    bool set;
  };
  QList<Saved> saved_;
};

TEST(FolderDialog, StartsAtTheDesktopWhereOneExistsElseAtHome) {
  test::TempDir home;
  const QString h = QString::fromStdString(home.Str());
  ScopedHome scoped(h);
  // If both were the same folder, a fallback to the current folder would pass for one to the home.
  ASSERT_NE(QDir::currentPath(), h);
  EXPECT_EQ(FolderDialogStart(), h);
  home.Write("Desktop/.keep", "");
  EXPECT_EQ(FolderDialogStart(), h + "/Desktop");
  // A desktop folder that the user's folder settings name elsewhere.
  home.Write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  // The setting wins over the Desktop folder, which still exists; as the folder it names does not,
  // the answer falls back to the home.
  EXPECT_EQ(FolderDialogStart(), h);
  home.Write("桌面/.keep", "");
  EXPECT_EQ(FolderDialogStart(), h + "/桌面");
}

}  // namespace
}  // namespace pixreel
