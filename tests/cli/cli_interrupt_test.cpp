// What the first Ctrl-C says: at once, while the file it waits for is still
// being fetched, and once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "cli/cli_runner.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

size_t Occurrences(const std::string& Text, std::string_view Part) {
  size_t n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size())) ++n;
  return n;
}

TEST(CliInterrupt, FirstCtrlCSaysAtOnceThatTheRunStopsAfterTheFile) {
  // URL 1 is held: half its body, then nothing until the client leaves.
  test::LoopbackServer server;
  server.Play(test::Script()
                  .Send(test::HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 10"}, "abcde"))
                  .StaySilent(30000));
  test::TempDir out;
  int sent = 0;
  bool told_while_held = false;
  const test::Outcome o =
      test::RunProgram(PIXREEL_CLI_PATH, {"--count", "3", "--dir", out.Str(), server.Url("/(*).png")},
                       out.Str(), [&](pid_t pid, const test::Outcome& so_far) {
                         if (sent == 0 && server.WaitForRequests(1, 0)) {
                           kill(pid, SIGINT);
                           ++sent;
                         } else if (sent == 1 && so_far.err.find(test::kStoppingLine) != std::string::npos) {
                           // Said while the file is still under way; the second quits.
                           told_while_held = server.FinishedCount() == 0;
                           kill(pid, SIGINT);
                           ++sent;
                         }
                       });
  EXPECT_EQ(sent, 2) << o.err;
  EXPECT_TRUE(told_while_held) << o.err;
  EXPECT_EQ(o.status, 130) << o.err;
  EXPECT_EQ(Occurrences(o.err, test::kStoppingLine), 1u) << o.err;
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace pixreel
