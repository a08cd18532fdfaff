/*
 * Fills in the manual page and the completion script of the command line and hands both to shared
 * text builders. The flag entries come from the same row tables that the parser binds, so a new
 * row appears in both without an edit here, while the prose, file paths and exit status texts are
 * written by hand. Run options get their own group in the manual but are merged with the rest for
 * completion.
 */
#include "app/cli/cli_manual.h"

#include "app/cli/cli_options.h"
#include "app/frontend/config_file.h"
#include "app/frontend/exit_status.h"
#include "app/frontend/flag_documents.h"

namespace pixreel {

namespace {

// The command line's own flags: its rows, then the config file's.
std::vector<const TFlagShape*> OwnFlags() {
  // The list holds plain pointers, so the rows behind them must outlive the text built from it;
  // CliOptionRows keeps its rows in a static table.
  std::vector<const TFlagShape*> flags = Shapes(CliOptionRows());
  const std::vector<const TFlagShape*> config = Shapes(ConfigRows());
  flags.insert(flags.end(), config.begin(), config.end());
  return flags;
}

std::vector<const TFlagShape*> AllFlags() {
  std::vector<const TFlagShape*> flags = OwnFlags();
  const std::vector<const TFlagShape*> run = Shapes(RunOptionRows());
  flags.insert(flags.end(), run.begin(), run.end());
  return flags;
}

}  // namespace

std::string CliManualPage() {
  TManualPage page;
  page.Program = "pixreel-cli";
  page.Version = PIXREEL_VERSION;
  page.Purpose = "download a numbered series of files from a URL pattern";
  page.Synopsis = "[OPTION]... PATTERN...";
  page.Description = {
      "Downloads PATTERN with every \"(*)\" replaced by 1..N and saves each non-empty body into FOLDER as "
      "P<time stamp><extension>. Several PATTERNs (and -i's) run one after another, numbered as one series. "
      "A PATTERN without \"(*)\" is one URL, unless --count is given (also in the config file).",
      "Short flags may be bundled (-Lf) and take a value attached (-j16) or as the next argument; long ones "
      "take it as --name=value or --name value. Options may come before or after PATTERN; -- ends them.",
      "Ctrl-C stops after the file being fetched; a second Ctrl-C quits at once.",
  };
  page.Groups = {{"OPTIONS", "", OwnFlags()},
                 {"RUN OPTIONS",
                  "Options of the run (the window, pixreel(1), takes them too):", Shapes(RunOptionRows())}};
  // The numbers come from the constants, but the texts must be changed by hand along with them.
  // Status 3, kExitSomeFailed, has two rows, one for a missing or incomplete file and one for an
  // error page. The 130 is a literal that matches the _exit in the view's interrupt handler.
  page.ExitStatus = {
      {std::to_string(kExitOk), "every URL was saved or skipped"},
      {std::to_string(kExitSaveFailed), "a file could not be saved, or another error ended the run"},
      {std::to_string(kExitUsage), "a usage error (also a --count that is no number)"},
      {std::to_string(kExitSomeFailed),
       "the run reached its end, but some URL gave no file or an incomplete one, or every URL it tried was a "
       "miss"},
      {std::to_string(kExitSomeFailed),
       "the run reached its end, but some URL gave only an error page (an answer other than 2xx, saved "
       "without "
       "-f, or a redirect's own page, saved without -L)"},
      {std::to_string(kExitStopped), "stopped by the user (a second Ctrl-C quits at once with 130)"},
  };
  page.Files = {{"$XDG_CONFIG_HOME/pixreel/pixreel.conf",
                 "the config file (else ~/.config/pixreel/pixreel.conf), read before the command line"},
                {"FOLDER/P<time stamp><extension>", "a saved body, unless -o names it otherwise"}};
  return ManualPageText(page);
}

// Completion has no groups, so it takes the flat list; the manual calls OwnFlags instead to keep
// the run's rows apart.
std::string CliBashCompletion() { return BashCompletionText("pixreel-cli", AllFlags()); }

}  // namespace pixreel
