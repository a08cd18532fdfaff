#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/frontend/command_line.h"

namespace pixreel {

// The config file: options kept from one run to the next, read by both
// front ends before their command lines, which win over it (a repeatable
// option gets the file's values first). One option a line as its long name
// without the dashes, its value after blanks or "=" ("location",
// "jobs = 8", "header = Referer: https://example/"); blank lines and lines
// that begin with "#" are skipped. Each line goes to the command line's
// parser (ParseFlags) over the same rows, so the same checks hold.

// Larger files are refused, as a cookie file is.
inline constexpr size_t kMaxConfigFile = size_t{1} << 20;

// A line of the file as its name and value: after its blanks (and a CR)
// are taken off, the name runs to the first blank or "=", and the value,
// without the blanks around it, follows the blanks and one "=" (Equals).
// Nothing for a blank line and a comment.
struct TConfigLine {
  std::string Name;
  std::string Value;
  bool Equals = false;
};
std::optional<TConfigLine> SplitConfigLine(std::string_view Line);

// $XDG_CONFIG_HOME/pixreel/pixreel.conf, else ~/.config/pixreel/pixreel.conf;
// empty when neither variable is set.
std::string DefaultConfigPath();

// The config file's lines of the usage text: where it is looked for.
std::string ConfigUsage();

// Takes the options of Text, the file at Path, into Flags (a row marked
// CommandLineOnly is unknown there). A relative name of a row that names
// files is read from Path's folder. False at the first bad line, with
// Error "PATH:LINE: --jobs needs a number from 1 to 64" (an unknown name
// near a row's: "PATH:LINE: unknown option coutn; did you mean count?").
bool ParseConfigText(std::string_view Text, const std::string& Path, const std::vector<TFlag>& Flags,
                     std::string& Error);

// One line of the file at Path (not blank, no comment) into Flags, as
// ParseConfigText takes it; false with the error's words alone
// ("--jobs needs a number from 1 to 64").
bool ParseConfigLine(std::string_view Line, const std::string& Path, const std::vector<TFlag>& Flags,
                     std::string& Error);

// The text of the file at Path, as ReadConfigFile reads it (a missing file
// is an empty text); false with Error as ReadConfigFile's.
bool ReadConfigText(const std::string& Path, std::string& Text, std::string& Error);

// Reads the file at Path and takes its options (ParseConfigText). A missing
// file is no error when MissingIsFine; one that is no regular file, larger
// than kMaxConfigFile or holds a NUL byte always is.
bool ReadConfigFile(const std::string& Path, bool MissingIsFine, const std::vector<TFlag>& Flags,
                    std::string& Error);

// What the command line says of the config file: --config FILE, --no-config.
struct TConfigChoice {
  std::optional<std::string> File;
  bool None = false;
};
const std::vector<TFlagRow<TConfigChoice>>& ConfigRows();

// Where ParseFlagsWithConfig stopped.
enum class TConfigParse {
  Parsed,      // the file's options, then the command line's, taken
  BadCommand,  // the command line holds a bad or unknown flag: Error says which
  BadConfig,   // the config file cannot be read or holds a bad line
};

// ParseFlags over Flags and ConfigRows(): the command line is read once
// for --config and --no-config alone (no other flag is taken then), then
// the config file they choose (none with --no-config, --config's, else
// DefaultConfigPath()'s where it exists), then the command line again.
TConfigParse ParseFlagsWithConfig(const std::vector<std::string>& Args, const std::vector<TFlag>& Flags,
                                  std::vector<std::string>& Operands, std::string& Error);

}  // namespace pixreel
