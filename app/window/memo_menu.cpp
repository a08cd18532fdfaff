/*
 * Builds the memo's context menu afresh for each request and does the work of its window entries.
 * A lasting action on the window handles the settings key, so it works with no menu open. Entries
 * and shortcut end in the same functions, which check their own conditions again and do nothing
 * when these fail. Run state, last folder and failed URLs are read from the window at each use.
 */
#include "app/window/memo_menu.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPlainTextEdit>
#include <QUrl>

#include "app/window/fm_index.h"

namespace pixreel {

namespace {

// The context must match the catalogue's; a text with no translation comes back as Source.
QString Tr(const char* Source) { return QCoreApplication::translate("TfmIndex", Source); }

const QKeySequence kSettingsKey(Qt::CTRL | Qt::Key_Comma);

}  // namespace

void MakeMemoMenu(TfmIndex& Window) {
  auto* settings = new QAction(&Window);
  settings->setShortcut(kSettingsKey);
  settings->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(settings, &QAction::triggered, &Window, [&Window] { OpenSettings(Window); });
  Window.addAction(settings);
  Window.Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(Window.Memo1, &QWidget::customContextMenuRequested, &Window, [&Window](const QPoint& At) {
    // Owned here: exec() returns only once the menu has closed, so it outlives its own loop.
    const std::unique_ptr<QMenu> menu = MemoMenu(Window);
    // A scroll area's menu position is its viewport's.
    menu->exec(Window.Memo1->viewport()->mapToGlobal(At));
  });
}

std::unique_ptr<QMenu> MemoMenu(TfmIndex& Window) {
  std::unique_ptr<QMenu> menu(Window.Memo1->createStandardContextMenu());
  menu->addSeparator();
  QAction* settings = menu->addAction(Tr("设置..."), &Window, [&Window] { OpenSettings(Window); });
  settings->setObjectName("actSettings");
  settings->setShortcut(kSettingsKey);
  // FRun must exist by now, as InRun() is asked whenever ShowSettings is set.
  settings->setEnabled(Window.ShowSettings && !Window.FRun->InRun());
  QAction* folder =
      menu->addAction(Tr("打开上次运行的文件夹"), &Window, [&Window] { OpenLastFolder(Window); });
  folder->setObjectName("actOpenFolder");
  folder->setEnabled(!Window.LastFolder().isEmpty());
  QAction* failed =
      menu->addAction(Tr("复制上次运行失败的网址"), &Window, [&Window] { CopyFailedUrls(Window); });
  failed->setObjectName("actCopyFailed");
  failed->setEnabled(!Window.FailedUrls().isEmpty());
  return menu;
}

void OpenSettings(TfmIndex& Window) {
  // The run waits below a dialog's loop: it would stand still meanwhile.
  if (Window.ShowSettings && !Window.FRun->InRun()) Window.ShowSettings();
}

void OpenLastFolder(TfmIndex& Window) {
  if (!Window.LastFolder().isEmpty() && Window.OpenFolder)
    Window.OpenFolder(QUrl::fromLocalFile(Window.LastFolder()));
}

void CopyFailedUrls(TfmIndex& Window) {
  if (Window.FailedUrls().isEmpty()) return;
  // The last URL ends its line too: a and b give "a\nb\n".
  QGuiApplication::clipboard()->setText(Window.FailedUrls().join('\n') + '\n');
}

}  // namespace pixreel
