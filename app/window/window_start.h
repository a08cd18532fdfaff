#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/run/options/run_options.h"
#include "app/window/window_language.h"

namespace pixreel {

class TfmIndex;

// The options only the window has: the boxes' texts at start, a run
// without the user (for scripts and timing), and the texts' language.
struct TWindowArgs {
  std::optional<std::string> Pattern;
  std::optional<std::string> Count;
  std::optional<std::string> RunInto;
  TWindowLanguage Language = TWindowLanguage::Chinese;
  bool Help = false;
};

// The window's own flags, in the order of the usage text; the run's rows
// follow them. A row not marked CommandLineOnly may be given in the config
// file too.
const std::vector<TFlagRow<TWindowArgs>>& WindowRows();

std::string WindowUsage();

// What the window starts with: its config file's options and its command
// line's, which win.
struct TWindowStart {
  TWindowArgs Window;
  TRunOptions Options;
  // A config file that cannot be read or holds a bad line ("FILE:LINE:
  // ..."): the window shows it in its error box and starts no run.
  std::string ConfigError;
  // The command line read, to be read again over a changed config file.
  std::vector<std::string> Args;
  // The config file the settings dialog writes: --config's, else the
  // default one; with --no-config (ConfigUnread) the default one, which
  // this window does not read.
  std::string ConfigPath;
  bool ConfigUnread = false;
  // The rows the command line gives a value, whose fields it holds.
  std::vector<const TFlagShape*> Given;
};

// Reads the config file and Args (without the program name) into Start.
// False with Error for a command line the window cannot take: a flag
// neither of the window nor of the run, a bad value, an operand, options
// that do not go together.
bool ReadWindowStart(const std::vector<std::string>& Args, TWindowStart& Start, std::string& Error);

// Gives Window (shown) the options and the boxes' texts; with a
// ConfigError, the error box instead, and the button disabled: the run the
// user asked for is none of the file's, so none starts. Either way its
// settings dialog edits Start's config file.
void ApplyWindowStart(const TWindowStart& Start, TfmIndex& Window);

// After the config file has changed: Start's command line read again over
// it, its options (not the boxes' texts) given to Window's next run and the
// button enabled; a problem goes to the error box, the button disabled.
void ApplyChangedConfig(const TWindowStart& Start, TfmIndex& Window);

}  // namespace pixreel
