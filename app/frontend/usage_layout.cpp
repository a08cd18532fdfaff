/*
 * Lays out flags and their help in two columns for the usage texts. UsageEntry builds the flags'
 * part and passes it with FlagHelp's text to UsageLines, which does the aligning for other callers
 * too.
 */
#include "app/frontend/usage_layout.h"

#include <utility>
#include <vector>

#include "app/run/options/run_options.h"

namespace pixreel {

std::string FlagHelp(const TFlagShape& Row) {
  std::string text = Row.Help;
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"$default", Row.Default},
                                    std::pair<std::string, std::string>{"$max", std::to_string(Row.Max)}}) {
    // The search resumes behind the inserted value, so a value that contains the name cannot loop
    // forever.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  }
  return text;
}

std::string UsageLines(std::string Lead, const std::string& Help) {
  constexpr size_t kHelpColumn = 24;
  // A lead of 10 gets 14 blanks; one of 24 gets 2, and its help starts at column 26.
  Lead.append(Lead.size() < kHelpColumn ? kHelpColumn - Lead.size() : 2, ' ');
  std::string entry;
  size_t start = 0;
  for (;;) {
    const size_t end = Help.find('\n', start);
    // On the last line end is npos, and substr cuts the huge length down to what is left.
    entry += (start == 0 ? Lead : std::string(kHelpColumn, ' ')) + Help.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return entry;
}

std::string UsageEntry(const TFlagShape& Row) {
  // Six blanks match "  -x, ", which keeps the long names aligned.
  std::string flags = Row.Short ? std::string("  ") + Row.Short + ", " : std::string(6, ' ');
  flags += Row.Long;
  if (Row.Value) flags.append(" ").append(Row.Value);
  return UsageLines(std::move(flags), FlagHelp(Row));
}

std::string RunOptionsUsage() {
  std::string usage;
  for (const TOptionRow& row : RunOptionRows()) usage += UsageEntry(row);
  return usage;
}

std::string UsageErrorText(const std::string& Program, const std::string& Error) {
  return Program + ": " + Error + "\nTry '" + Program + " -h' for the flags.\n";
}

}  // namespace pixreel
