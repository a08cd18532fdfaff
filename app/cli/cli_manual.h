#pragma once
#include <string>

namespace pixreel {

// pixreel-cli's manual page and bash completion script, made from the rows
// that make its -h (CliOptionRows, RunOptionRows, EnvironmentRows), so the
// three tell the same flags. The build writes them with the hidden flags
// (kManualFlag, kCompletionFlag).
std::string CliManualPage();
std::string CliBashCompletion();

}  // namespace pixreel
