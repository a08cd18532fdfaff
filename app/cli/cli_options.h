#pragma once
#include <optional>
#include <string>
#include <vector>

namespace pixreel {

struct TCliOptions {
  std::string Pattern;
  std::string Count = "100";
  bool Padding = false;
  std::string Folder;  // empty: the current directory
  bool Log = false;
  bool Help = false;
};

// Parses argv (without the program name). On a usage error returns nullopt
// and sets Error.
std::optional<TCliOptions> ParseCliOptions(const std::vector<std::string>& Args, std::string& Error);
std::string CliUsage();

}  // namespace pixreel
