#pragma once
#include <string>
#include <vector>

#include "app/run/output/run_summary.h"

namespace pixreel {

// The hints of a run, each naming the flag that would have helped, once a
// run: whole lines for standard error ("pixreel-cli: hint: ..."), without
// line breaks, in UTF-8; a server's bytes in them are escaped.
std::vector<std::string> RunHints(const TRunSummary& Summary);

}  // namespace pixreel
