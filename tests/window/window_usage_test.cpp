// The window's command line as a process: a usage error reads as
// pixreel-cli's, under the window's own name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

// Runs the real window binary once per row and checks exit status, stderr and stdout; the EXPECT
// checks don't stop the loop, so one bad row doesn't hide the rest.
TEST(WindowUsage, AUsageErrorNamesTheProblemAndANearNameThenPointsToTheHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string says;  // after "pixreel: "
  };
  // Near misses expect a suggestion, --bogus expects none, and 100 falls outside the 1 to 64
  // range.
  const Case cases[] = {
      {{"--coutn", "3"}, "unknown option --coutn; did you mean --count?"},
      {{"--patern", "x"}, "unknown option --patern; did you mean --pattern?"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--jobs", "100"}, "--jobs needs a number from 1 to 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // Declared inside the loop so that no row shares directories with another; the offscreen Qt
    // platform below removes the need for a display.
    const test::TempDir cwd, config_home, runtime;
    const test::Outcome o = test::RunProgram(PIXREEL_WINDOW_PATH, c.args, cwd.Str(), nullptr,
                                             {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.Str(),
                                              "XDG_CONFIG_HOME=" + config_home.Str()});
    EXPECT_EQ(o.status, 2);
    // Compares all of stderr, so even one stray warning line fails the row.
    EXPECT_EQ(o.err, "pixreel: " + c.says + "\nTry 'pixreel -h' for the flags.\n");
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace pixreel
