/*
 * Turns the counters of a run's summary into ready-to-print hint lines, at most one of a kind
 * however many URLs were affected, and returns an empty list when nothing in the summary calls for
 * a hint.
 */
#include "app/cli/cli_hints.h"

#include "base/codepage.h"
#include "base/shown_text.h"

namespace pixreel {

std::vector<std::string> RunHints(const TRunSummary& Summary) {
  std::vector<std::string> hints;
  auto hint = [&hints](const std::string& Text) { hints.push_back("pixreel-cli: hint: " + Text); };
  if (Summary.OtherErrorPages) hint("-f saves nothing for an answer other than 2xx");
  if (Summary.RedirectPages) hint("-L follows redirects; without it the redirect's own page is saved");
  // The server's bytes.
  if (!Summary.UnlistedType.empty())
    hint(ShownText(CpToValidUtf8(Summary.UnlistedType)) +
         " saved as .jpg; --sniff names files from their bytes");
  return hints;
}

}  // namespace pixreel
