/*
 * Defines the command line's own flags as a table of rows and uses that table for both parsing and
 * the usage text. Parsing binds the rows to a fresh TCliOptions, lets the config file and then the
 * arguments write into it, and afterwards sorts the operands into the first pattern and the rest.
 * Only then are the checks made that depend on several values together; whether the count is a
 * number is left to the caller.
 */
#include "app/cli/cli_options.h"

#include "app/frontend/config_file.h"
#include "app/frontend/environment_rows.h"
#include "app/frontend/usage_layout.h"
#include "app/run/options/row_builders.h"

namespace pixreel {

namespace {

using TCliRow = TFlagRow<TCliOptions>;

// pixreel-cli's rows, written with the shared builders.
struct TCliTable : TRowBuilders<TCliOptions> {
  static std::vector<TCliRow> Make();
  static TCliRow CountRow();
};

TCliRow TCliTable::CountRow() {
  TCliRow row = AnyText(nullptr, "--count", "N", &TCliOptions::Count,
                        "how many URLs (default $default; also $10 or 0x10)");
  // Replaces the row's setter so that giving the flag is recorded as well as its value. The value
  // alone would not do: "--count 100" equals the default, yet it makes 100 URLs of a pattern
  // without "(*)", where leaving the flag out makes one. Text that is no number is accepted here
  // and refused by OptionsProblem in cli_main.cpp.
  row.Apply = [](TCliOptions& o, const std::string& v, std::string&) {
    o.Count = v;
    o.CountGiven = true;
    return true;
  };
  return row;
}

std::vector<TCliRow> TCliTable::Make() {
  return {
      CountRow(),
      Switch(nullptr, "--pad", &TCliOptions::Padding, "zero-pad the numbers to the width of N"),
      AnyText(nullptr, "--dir", "FOLDER", &TCliOptions::Folder,
              "where to save (default: the current directory)"),
      Switch(nullptr, "--log", &TCliOptions::Log, "write the HTTP client's log to standard error"),
      Switch("-s", "--silent", &TCliOptions::Silent,
             "nothing on standard output and no status line\n(failures and the summary still on standard "
             "error)"),
      Text(nullptr, "--lang", "LANG",
           "the status line's words in LANG: en (English),\n"
           "zh (Chinese) or auto (the default: Chinese where\n"
           "LC_ALL, LC_MESSAGES or LANG starts with zh, else\n"
           "English); the memo's lines are the run's output\n"
           "and stay as they are",
           [](TCliOptions& o, const std::string& v, std::string& e) {
             return ReadLanguageChoice(v, o.Language, e);
           }),
      // What a config file could only get in the way of.
      CommandLineOnly(Switch("-h", "--help", &TCliOptions::Help, "show this text")),
      CommandLineOnly(Switch(nullptr, "--version", &TCliOptions::Version, "show the version")),
  };
}

}  // namespace

const std::vector<TCliRow>& CliOptionRows() {
  // Built once, at the first call, and kept until the program ends, so callers may hold pointers
  // or references to the rows.
  static const std::vector<TCliRow> rows = TCliTable::Make();
  return rows;
}

std::vector<TFlag> CliFlags(TCliOptions& Options) {
  // The two tables write to different targets: the own rows to Options itself, the run's rows to
  // the Options.Run inside it.
  std::vector<TFlag> flags = BindFlags(CliOptionRows(), Options);
  const std::vector<TFlag> run = BindFlags(RunOptionRows(), Options.Run);
  flags.insert(flags.end(), run.begin(), run.end());
  return flags;
}

// The literals are joined at compile time, so PIXREEL_VERSION must be a macro that expands to a
// string literal.
std::string CliVersion() { return "pixreel-cli " PIXREEL_VERSION "\n"; }

std::string CliUsage() {
  std::string own;
  for (const TCliRow& row : CliOptionRows()) own += UsageEntry(row);
  for (const auto& row : ConfigRows()) own += UsageEntry(row);
  return "Usage: pixreel-cli [--count N] [--pad] [--dir FOLDER] [--log] PATTERN...\n"
         "\n"
         "Downloads PATTERN with every \"(*)\" replaced by 1..N and saves each\n"
         "non-empty body into FOLDER as P<time stamp><extension>. A PATTERN without\n"
         "\"(*)\" is one URL, unless --count is given (also in the config file).\n"
         "Several PATTERNs (and -i's) run one after another, numbered as one series.\n"
         "\n" +
         own +
         "\n"
         "Options of the run (the window takes them too):\n" +
         RunOptionsUsage() +
         "\n"
         "Short flags may be bundled (-Lf) and take a value attached (-j16) or as\n"
         "the next argument; long ones take it as --name=value or --name value.\n"
         "Options may come before or after PATTERN; -- ends them.\n"
         "\n" +
         ConfigUsage() +
         "\n"
         "Environment:\n" +
         EnvironmentUsage() +
         "\n"
         "Ctrl-C stops after the file being fetched; a second Ctrl-C quits at once.\n";
}

std::optional<TCliOptions> ParseCliOptions(const std::vector<std::string>& Args, std::string& Error) {
  TCliOptions o;
  std::vector<std::string> operands;
  // The flags write straight into o; their list is a temporary that is gone before o is returned.
  if (ParseFlagsWithConfig(Args, CliFlags(o), operands, Error) != TConfigParse::Parsed) return std::nullopt;
  // The first PATTERN is the series the window's box would hold; the rest
  // follow it in the same run.
  if (!operands.empty()) {
    o.Pattern = operands.front();
    // Operands A B C give Pattern A and MorePatterns B, C; a single operand leaves MorePatterns
    // empty.
    o.Run.MorePatterns.assign(operands.begin() + 1, operands.end());
  }
  // Must follow the parse, since either the config file or the arguments may have set CountGiven.
  o.Run.PlainPatternOnce = !o.CountGiven;
  // -i's list may give every pattern.
  if (operands.empty() && o.Run.InputPatterns.empty() && !o.Help && !o.Version) {
    Error = "PATTERN is missing";
    return std::nullopt;
  }
  // System calls take the path as a C string and would stop at a NUL, so the files would go to a
  // folder other than the one given.
  if (!o.Help && !o.Folder.empty() && o.Folder.find('\0') != std::string::npos) {
    Error = "bad FOLDER";
    return std::nullopt;
  }
  return o;
}

}  // namespace pixreel
