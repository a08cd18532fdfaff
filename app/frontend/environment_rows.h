#pragma once
#include <string>
#include <vector>

namespace pixreel {

// A variable of the environment that the program reads, as the usage text
// tells it. The names are the readers' own constants, so a variable read is
// a variable listed.
struct TEnvironmentRow {
  std::vector<const char*> Names;  // in the order read: the first one set counts
  const char* Help = "";           // "\n" between lines
};

// Every variable the program reads, in the order of the usage text.
const std::vector<TEnvironmentRow>& EnvironmentRows();

// The rows' lines of a usage text: the names, then the help from column 24.
std::string EnvironmentUsage();

}  // namespace pixreel
