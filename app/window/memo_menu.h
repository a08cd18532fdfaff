#pragma once
#include <memory>

class QMenu;

namespace pixreel {

class TfmIndex;

// The memo's context menu: the edit's own entries, then the window's:
// the settings dialog (also Ctrl+, on the window), the folder of the last
// run in the desktop's file manager, and the URLs that failed in the last
// run copied to the clipboard, one a line as -i reads them.

// Gives Window's memo that menu and the window the settings shortcut.
void MakeMemoMenu(TfmIndex& Window);

// The menu as it is shown now, each entry enabled when it can act
// (no settings during a run, no folder before one, no URLs when none
// failed).
std::unique_ptr<QMenu> MemoMenu(TfmIndex& Window);

// The entries' work.
void OpenSettings(TfmIndex& Window);
void OpenLastFolder(TfmIndex& Window);
void CopyFailedUrls(TfmIndex& Window);

}  // namespace pixreel
