// The window with --run-into, as a process on Qt's offscreen platform: its
// exit status and standard error follow pixreel-cli's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using ::testing::StartsWith;

// A newline ends a line and does not start another: "a\nb\n" gives "a" and "b", with no empty line
// at the end. Empty lines in between are kept, and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < Text.size();) {
    const size_t end = Text.find('\n', at);
    lines.push_back(Text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? Text.size() : end + 1;
  }
  return lines;
}

// Qt's runtime folder of its own, so that Qt has nothing to say about it.
test::Outcome RunWindow(const std::vector<std::string>& Args, const test::TempDir& Cwd) {
  // Made anew for each call and kept until the program has ended, since RunProgram returns its
  // outcome.
  const test::TempDir runtime;
  return test::RunProgram(PIXREEL_WINDOW_PATH, Args, Cwd.Str(), nullptr,
                          {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.Str()});
}

// A missing folder counts as holding no files, so the case where every URL fails holds whether or
// not the run made the folder.
size_t FilesIn(const std::string& Folder) {
  return std::filesystem::exists(Folder) ? test::FileNames(Folder).size() : 0;
}

// Three exit statuses are told apart: 0 when every URL is saved, 3 when URLs failed but the run
// went through them, and 1 when a save error ended the run.
TEST(WindowRunInto, ExitStatusAndStandardErrorFollowTheCommandLine) {
  test::LoopbackServer server;
  server.SetDefault(test::Script().Send(test::HttpOk("image", {"Content-Type: image/png"})).Close());
  const std::string refused = test::RefusingUrl("/(*).png");
  test::TempDir dir;
  dir.Write("blocker", "a file where the folder would be");
  struct Case {
    const char* name;
    std::string pattern;
    std::string folder;  // under dir
    int status;
    std::vector<std::string> err;  // standard error's lines, in order
    size_t files;
  };
  // The pattern up to its placeholder, then the number and the ending: what the run makes of "(*)"
  // for URL 1.
  const std::string url1 = refused.substr(0, refused.find("(*)")) + "1.png";
  const std::string url2 = refused.substr(0, refused.find("(*)")) + "2.png";
  const Case cases[] = {
      {"every URL saved", server.Url("/(*).png"), "saved", 0, {"2 URLs: 2 saved, 0 skipped, 0 failed"}, 2},
      {"every URL failed",
       refused,
       "failed",
       3,
       {"1: " + url1 + ": connection refused", "2: " + url2 + ": connection refused",
        "2 URLs: 0 saved, 0 skipped, 2 failed (numbers 1, 2)"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.Str() + "/" + c.folder;
    const test::Outcome o = RunWindow({"--pattern", c.pattern, "--count", "2", "--run-into", folder}, dir);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(Lines(o.err), c.err) << o.err;
    EXPECT_EQ(FilesIn(folder), c.files);
  }

  // A folder that cannot take a file: the save's error, then the tally.
  const std::string blocked = dir.Str() + "/blocker/in";
  const test::Outcome o =
      RunWindow({"--pattern", server.Url("/(*).png"), "--count", "2", "--run-into", blocked}, dir);
  EXPECT_EQ(o.status, 1) << o.err;
  const std::vector<std::string> lines = Lines(o.err);
  // The lines are indexed below, so a wrong number of them has to end the test here.
  ASSERT_EQ(lines.size(), 2u) << o.err;
  EXPECT_THAT(lines[0], StartsWith("pixreel: Cannot create file \"" + blocked + "/"));
  // The count was 2, but the tally speaks of one URL: the failed save ended the run before URL 2.
  EXPECT_EQ(lines[1], "1 URLs: 0 saved, 0 skipped, 1 failed (numbers 1)");
}

}  // namespace
}  // namespace pixreel
