#include "app/cli/cli_hints.h"

namespace pixreel {

std::vector<std::string> RunHints(const TRunSummary& Summary) {
  std::vector<std::string> hints;
  auto hint = [&hints](const std::string& Text) { hints.push_back("pixreel-cli: hint: " + Text); };
  if (Summary.OtherErrorPages) hint("-f saves nothing for an answer other than 2xx");
  if (Summary.RedirectPages) hint("-L follows redirects; without it the redirect's own page is saved");
  return hints;
}

}  // namespace pixreel
