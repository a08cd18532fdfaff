#pragma once
// Runs that the batch-run, window and command-line suites play alike: the
// server's answers, what to type, and the memo the run shows. Each suite
// drives the run through its own front end and keeps its own checks.

#include <cstddef>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace pixreel::test {

// The line before a run's closing "] OK. ".
inline const std::string kHyphens(41, '-');

struct RunScenario {
  std::string pattern;             // for the pattern field or argument
  std::string count;               // likewise, as typed
  std::vector<std::string> memo;   // all of it, or its last lines where the run is stopped
  std::vector<std::string> saved;  // the bodies the run saves, in URL order
};

// Two URLs: a PNG, then a GIF whose first answer ends short of its length
// and closes (one " Retry..."); the retry gets it whole. Three connections.
RunScenario PlayTwoUrlsWithOneShortBody(LoopbackServer& server);

// Ten JPEG URLs; the answer to URL 3 comes after `pause_ms`, time for the
// front end to stop the run while it waits. `memo`: the last lines of a run
// stopped there; `saved`: the first three bodies.
RunScenario PlayTenUrlsWithAPauseAtThree(LoopbackServer& server, int pause_ms);

// Three PNG URLs saved into `folder`, which lies under a plain file: no
// user, root included, can create it, so the first save fails and ends the
// run. One connection.
struct UnsavableRun : RunScenario {
  std::string folder;
};
UnsavableRun PlaySaveThatCannotBeMade(LoopbackServer& server, const TempDir& dir);

// The last `n` of `lines` (all of them when there are fewer).
std::vector<std::string> LastLines(const std::vector<std::string>& lines, size_t n);

}  // namespace pixreel::test
