#pragma once
#include <string>

#include "app/run/options/flag_row.h"

namespace pixreel {

// How a usage text lays out the rows: the flags and the value's name, then
// the help from column 24 (two blanks past flags that reach it).

// A row's lines of the usage text.
std::string UsageEntry(const TFlagShape& Row);

// A row's help with "$default" and "$max" filled in, "\n" between lines.
std::string FlagHelp(const TFlagShape& Row);

// Lead (flags, or a variable's names) and help lines as UsageEntry lays them out.
std::string UsageLines(std::string Lead, const std::string& Help);

// What a usage error writes: the line that names the problem, then where
// the flags are told, not the whole usage:
// "pixreel-cli: unknown option -z\nTry 'pixreel-cli -h' for the flags.\n".
std::string UsageErrorText(const std::string& Program, const std::string& Error);

// The run options' lines for a usage text: UsageEntry of every row of
// RunOptionRows().
std::string RunOptionsUsage();

}  // namespace pixreel
