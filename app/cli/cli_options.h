#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/frontend/command_line.h"
#include "app/frontend/language_choice.h"
#include "app/run/options/run_options.h"

namespace pixreel {

struct TCliOptions {
  std::string Pattern;  // the first PATTERN; the others go to Run.MorePatterns
  std::string Count = "100";
  // --count given (on the command line or in the config file): a pattern
  // without "(*)" then makes Count URLs too, else one.
  bool CountGiven = false;
  bool Padding = false;
  std::string Folder;  // empty: the current directory
  bool Log = false;
  // -s, --silent: nothing on standard output and no status line.
  bool Silent = false;
  // --lang: the status line's words; none: the locale's language.
  std::optional<TLanguage> Language;
  bool Help = false;
  bool Version = false;
  TRunOptions Run;  // the options both front ends share
};

// pixreel-cli's own flags, in the order of the usage text; the run's rows
// follow them.
const std::vector<TFlagRow<TCliOptions>>& CliOptionRows();

// The flags of pixreel-cli's command line, taking their values into Options
// (which must outlive them): its own rows, then the run's.
std::vector<TFlag> CliFlags(TCliOptions& Options);

// Parses argv (without the program name), the getopt way over the rows of
// both tables (ParseFlags), after the config file (ParseFlagsWithConfig).
// On a usage error, or a bad config file, returns nullopt and sets Error.
std::optional<TCliOptions> ParseCliOptions(const std::vector<std::string>& Args, std::string& Error);
std::string CliUsage();
std::string CliVersion();

}  // namespace pixreel
