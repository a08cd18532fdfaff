// -C - across runs of pixreel-cli: a run that quits at once (a second
// Ctrl-C) or is killed halfway through a body leaves its part, and the
// next run with -C - fetches only the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/run/output/part_file.h"
#include "app/run/output/part_record.h"
#include "cli/cli_runner.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/run_fixture.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The bytes from byte 0 a part and its record hold together; 0: none.
int64_t PartHeld(const std::filesystem::path& Part) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(Part, ec);
  const std::optional<TPartRecord> record = ReadPartRecord(Part.string() + ".json");
  if (ec || !record) return 0;
  return std::min<int64_t>(record->HeldFromStart(), static_cast<int64_t>(size));
}

TEST(CliResume, PartOfARunThatEndedAbruptlyIsContinued) {
  // Past the record's step, so the record has moved on when the run ends.
  const std::string body = test::BodyOf(3 << 20, 11);
  const size_t sent = size_t{3} << 19;
  struct Case {
    const char* name;
    bool kill;  // SIGKILL, else a second Ctrl-C
  };
  for (const Case c : {Case{"a second Ctrl-C", false}, Case{"SIGKILL", true}}) {
    SCOPED_TRACE(c.name);
    test::LoopbackServer server;
    // Half the body, then nothing until the client is gone.
    server.Play(
        test::Script()
            .Send(test::HttpResponse("HTTP/1.1 200 OK",
                                     {"Content-Length: " + std::to_string(body.size()), "ETag: \"t1\"",
                                      "Accept-Ranges: bytes", "Content-Type: image/png"},
                                     body.substr(0, sent)))
            .StaySilent(30000));
    test::TempDir out, aside;
    const std::string url = server.Url("/video.png");
    const std::filesystem::path part = out.Path() / TPartFile::NameFor(url);
    int signals = 0;
    const test::Outcome first = test::RunProgram(
        PIXREEL_CLI_PATH, {"-C", "-", "--dir", out.Str(), url}, out.Str(),
        [&](pid_t pid, const test::Outcome& o) {
          if (signals == 0 && PartHeld(part) >= TPartFile::kRecordStep) {
            kill(pid, c.kill ? SIGKILL : SIGINT);
            ++signals;
          } else if (signals == 1 && !c.kill && o.err.find(test::kStoppingLine) != std::string::npos) {
            kill(pid, SIGINT);
            ++signals;
          }
        });
    EXPECT_EQ(first.status, c.kill ? 128 + SIGKILL : 130) << first.err;
    if (!c.kill) {
      EXPECT_THAT(first.err, HasSubstr("pixreel-cli: kept the part of " + url + " in " + part.string() +
                                       "; -C - continues it\n"));
    }
    // Nothing under a final name; the part holds the start of the body.
    EXPECT_EQ(test::FileNames(out.Path()),
              (std::vector<std::string>{part.filename().string(), part.filename().string() + ".json"}));
    const int64_t held = PartHeld(part);
    ASSERT_GE(held, TPartFile::kRecordStep);
    ASSERT_LE(held, static_cast<int64_t>(sent));
    EXPECT_EQ(test::ReadFile(part).substr(0, static_cast<size_t>(held)),
              body.substr(0, static_cast<size_t>(held)));

    const size_t from = static_cast<size_t>(held);
    server.Play(test::Script().Send(test::HttpResponse(
        "HTTP/1.1 206 Partial Content",
        {"Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
             std::to_string(body.size()),
         "Content-Length: " + std::to_string(body.size() - from), "ETag: \"t1\"", "Content-Type: image/png"},
        body.substr(from))));
    const std::string results = (aside.Path() / "r.jsonl").string();
    const std::string archive = (aside.Path() / "a.txt").string();
    const test::Outcome second = test::RunCli({"-C", "-", "--dir", out.Str(), "-o", "{name}", "--results",
                                               results, "--download-archive", archive, url},
                                              out.Str());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.err, Not(HasSubstr("kept the part")));
    EXPECT_EQ(test::FileNames(out.Path()), std::vector<std::string>{"video.png"});
    EXPECT_TRUE(test::ReadFile(out.Path() / "video.png") == body);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[1],
                HasSubstr("\r\nRange: bytes=" + std::to_string(from) + "-\r\nIf-Range: \"t1\"\r\n"));
    // Bytes of this run alone; the archive has the URL once the file is whole.
    EXPECT_THAT(test::ReadFile(results), HasSubstr("\"bytes\":" + std::to_string(body.size() - from) + ","));
    EXPECT_THAT(test::ReadFile(archive), HasSubstr(url));
  }
}

}  // namespace
}  // namespace pixreel
