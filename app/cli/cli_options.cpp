#include "app/cli/cli_options.h"

namespace pixreel {

std::string CliVersion() { return "pixreel-cli " PIXREEL_VERSION "\n"; }

std::string CliUsage() {
  return "Usage: pixreel-cli [--count N] [--pad] [--dir FOLDER] [--log] PATTERN...\n"
         "\n"
         "Downloads PATTERN with every \"(*)\" replaced by 1..N and saves each\n"
         "non-empty body into FOLDER as P<time stamp><extension>. Several PATTERNs\n"
         "(and -i's) run one after another, numbered as one series.\n"
         "\n"
         "  --count N     how many URLs (default 100; also $10 or 0x10)\n"
         "  --pad         zero-pad the numbers to the width of N\n"
         "  --dir FOLDER  where to save (default: the current directory)\n"
         "  --log         write the HTTP client's log to standard error\n"
         "  -h, --help    show this text\n"
         "  --version     show the version\n"
         "\n"
         "Options of the run (the window takes them too):\n" +
         RunOptionsUsage() +
         "\n"
         "Ctrl-C stops after the file being fetched; a second Ctrl-C quits at once.\n";
}

std::optional<TCliOptions> ParseCliOptions(const std::vector<std::string>& Args, std::string& Error) {
  TCliOptions o;
  bool have_pattern = false;
  bool options_done = false;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= Args.size()) {
        Error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return Args[++i];
    };
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--help" || a == "-h")) {
      o.Help = true;
    } else if (!options_done && a == "--version") {
      o.Version = true;
    } else if (!options_done && a == "--pad") {
      o.Padding = true;
    } else if (!options_done && a == "--log") {
      o.Log = true;
    } else if (!options_done && a == "--count") {
      auto v = value("--count");
      if (!v) return std::nullopt;
      o.Count = *v;
    } else if (!options_done && a.starts_with("--count=")) {
      o.Count = a.substr(8);
    } else if (!options_done && a == "--dir") {
      auto v = value("--dir");
      if (!v) return std::nullopt;
      o.Folder = *v;
    } else if (!options_done && a.starts_with("--dir=")) {
      o.Folder = a.substr(6);
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      switch (ParseRunOption(Args, i, o.Run, Error)) {
        case TOptionParse::Taken:
          break;
        case TOptionParse::Failed:
          return std::nullopt;
        case TOptionParse::NotAnOption:
          Error = "unknown option " + a;
          return std::nullopt;
      }
    } else if (have_pattern) {
      o.Run.MorePatterns.push_back(a);
    } else {
      o.Pattern = a;
      have_pattern = true;
    }
  }
  // -i's list may give every pattern.
  if (!have_pattern && o.Run.InputPatterns.empty() && !o.Help && !o.Version) {
    Error = "PATTERN is missing";
    return std::nullopt;
  }
  if (!o.Help && !o.Folder.empty() && o.Folder.find('\0') != std::string::npos) {
    Error = "bad FOLDER";
    return std::nullopt;
  }
  return o;
}

}  // namespace pixreel
