#pragma once
#include <memory>

class QMenu;

namespace pixreel {

class TfmIndex;

// The memo's context menu: the edit's own entries, then the window's:
// the settings dialog (also Ctrl+, on the window).

// Gives Window's memo that menu and the window the settings shortcut.
void MakeMemoMenu(TfmIndex& Window);

// The menu as it is shown now, each entry enabled when it can act
// (no settings during a run).
std::unique_ptr<QMenu> MemoMenu(TfmIndex& Window);

// The entries' work.
void OpenSettings(TfmIndex& Window);

}  // namespace pixreel
