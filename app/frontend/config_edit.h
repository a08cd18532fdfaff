#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/frontend/command_line.h"
#include "app/run/options/flag_row.h"

namespace pixreel {

// A config file's text as a settings dialog changes it: the lines of the
// options it sets are written where they stand, and every other line and
// comment stays as it was, byte for byte.

// The values the lines of Row give in Text, in order, as ParseConfigText
// reads them (a switch's line gives its value too, "" as a rule).
std::vector<std::string> ConfigValues(std::string_view Text, const TFlagShape& Row);

// What the file is to say of one row. Values: a repeatable row's values,
// else at most one: a switch's "" when on, a value's text; none: the row
// is not set.
struct TConfigSetting {
  const TFlagShape* Row = nullptr;
  std::vector<std::string> Values;
};

// Text with each setting written. A row whose values are what the file
// gives keeps its lines as they are. Else: none removes the row's lines; a
// repeatable row's values take the place of its lines (where the first
// stood, else at the end); a single value replaces the last of its lines
// (that line wins), and without one is added at the end, unless it equals
// the row's default. New lines read "name" for a switch, else
// "name = value".
std::string EditConfigText(std::string_view Text, const std::vector<TConfigSetting>& Settings);

// Why Value cannot be a line of Flag's row in the file at Path (read as
// that file reads it: a relative file name from its folder), as the words
// the command line uses ("--jobs needs a number from 1 to 64"); empty when
// it can.
std::string ConfigValueProblem(const TFlag& Flag, const std::string& Value, const std::string& Path);

}  // namespace pixreel
