// Large bodies through pixreel-cli as a process: written while they are
// received, byte for byte, and a file the system will not let grow is a
// failed save that leaves nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using test::Chunked;
using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::Outcome;
using test::Pattern;
using test::Script;
using test::TempDir;
using test::UserErrorText;
using ::testing::HasSubstr;

constexpr size_t kMiB = size_t{1024} * 1024;

TEST(CliLargeBody, IsSavedByteForByteWithALengthChunkedAndToTheClose) {
  const std::string body = Pattern(40 * kMiB + 12345);
  struct Case {
    const char* name;
    std::string response;
  };
  const Case cases[] = {
      {"a length", HttpOk(body, {"Content-Type: video/mp4"})},
      {"chunked", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: video/mp4", "Transfer-Encoding: chunked"},
                               Chunked(body, 3 * kMiB + 17))},
      {"to the close", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: video/mp4"}, body)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Play(Script().Send(c.response).Close());
    TempDir out;
    const Outcome o = test::RunCli({"--count", "1", "--dir", out.Str(), server.Url("/v.mp4")}, out.Str());
    EXPECT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> names = test::FileNames(out.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(test::ReadFile(out.Path() / names[0]) == body) << "the saved file differs";
  }
}

// The file may not grow past a bound (RLIMIT_FSIZE, set by the shell; the
// signal it raises ignored, so that the write fails with EFBIG): a body
// that passes it fails the run as a save does, whether the bound is met
// before the writer's thread starts or on it.
TEST(CliLargeBody, WriteThatFailsIsAFailedSaveAndLeavesNothing) {
  struct Case {
    size_t size;
    // In blocks of 512 bytes for dash, 1024 for bash: either way below
    // the body, and the second past the writer's start.
    const char* blocks;
  };
  for (const Case c : {Case{kMiB + kMiB / 2, "1024"}, Case{40 * kMiB, "16384"}}) {
    SCOPED_TRACE(c.size);
    LoopbackServer server;
    server.Play(Script().Send(HttpOk(Pattern(c.size), {"Content-Type: video/mp4"})).Close());
    TempDir out;
    const Outcome o =
        test::RunProgram("/bin/sh",
                         {"-c", std::string("trap '' XFSZ; ulimit -f ") + c.blocks + " && exec \"$0\" \"$@\"",
                          PIXREEL_CLI_PATH, "--count", "1", "--dir", out.Str(), server.Url("/v.mp4")},
                         out.Str(), nullptr);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_THAT(o.err, HasSubstr("Cannot write file \"" + out.Str() + "/"));
    EXPECT_THAT(o.err, HasSubstr(UserErrorText(EFBIG)));
    EXPECT_TRUE(test::FileNames(out.Path()).empty()) << test::FileNames(out.Path()).front();
  }
}

}  // namespace
}  // namespace pixreel
