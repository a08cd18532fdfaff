// -C - across runs of pixreel-cli: a run that quits at once (a second
// Ctrl-C) or is killed halfway through a body leaves its part, and the
// next run with -C - fetches only the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/run/output/part_file.h"
#include "app/run/output/part_record.h"
#include "app/run/url/range_plan.h"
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

// The plan a part's record holds, each range cut to its file; empty for
// none, or one that does not fit.
TRangePlan PartPlan(const std::filesystem::path& Part) {
  const std::optional<TPartRecord> record = ReadPartRecord(Part.string() + ".json");
  std::error_code ec;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(Part, ec));
  if (!record || ec) return {};
  std::vector<TPartRecord::TSpan> held;
  for (const TPartRecord::TSpan& span : record->Held)
    if (span.From < size) held.push_back({span.From, std::min(span.To, size)});
  return PlanOfRecord(record->Ranges, held, record->Length);
}

// A request's Range value ("A-B", or "A-"), or "".
std::string RangeOf(const std::string& Request) {
  const std::string line = "\r\nRange: bytes=";
  const size_t at = Request.find(line);
  if (at == std::string::npos) return "";
  const size_t from = at + line.size();
  return Request.substr(from, Request.find("\r\n", from) - from);
}

// -C - --split killed (SIGKILL) while every range is under way: the part
// holds the whole length and its record each range's progress; the next
// run asks for each range from its next byte, the first with If-Range,
// and the file is the body byte for byte.
TEST(CliResume, ASplitDownloadKilledMidwayResumesEveryRange) {
  constexpr int64_t kRange = int64_t{2} << 20;
  const std::string body = test::BodyOf(4 * kRange, 12);
  const int64_t length = static_cast<int64_t>(body.size());
  // Each connection of the first run sends this much of its part, then
  // nothing until the client is gone: past a record's step.
  const size_t sent = (size_t{5} << 20) / 4;
  std::atomic<bool> cut{true};
  test::LoopbackServer server{test::LoopbackServer::Concurrent{}};
  server.Choose([&](const std::string& request) -> std::optional<test::Script> {
    const std::string range = RangeOf(request);
    const int64_t from = range.empty() ? 0 : std::stoll(range);
    const int64_t to =
        range.empty() || range.back() == '-' ? length - 1 : std::stoll(range.substr(range.find('-') + 1));
    const auto n = static_cast<size_t>(to - from + 1);
    std::vector<std::string> head{"ETag: \"s1\"", "Accept-Ranges: bytes", "Content-Type: image/png",
                                  "Content-Length: " + std::to_string(n)};
    if (!range.empty())
      head.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                     std::to_string(length));
    const std::string status = range.empty() ? "HTTP/1.1 200 OK" : "HTTP/1.1 206 Partial Content";
    const std::string part = body.substr(static_cast<size_t>(from), n);
    if (!cut) return test::Script().Send(test::HttpResponse(status, head, part));
    return test::Script().Send(test::HttpResponse(status, head, part.substr(0, sent))).StaySilent(30000);
  });
  test::TempDir out;
  const std::string url = server.Url("/video.png");
  const std::filesystem::path part = out.Path() / TPartFile::NameFor(url);
  const std::vector<std::string> args{"-C", "-",     "--split", "4", "--min-split-size",
                                      "2M", "--dir", out.Str()};
  std::vector<std::string> first_args = args;
  first_args.push_back(url);
  const test::Outcome first =
      test::RunProgram(PIXREEL_CLI_PATH, first_args, out.Str(), [&](pid_t pid, const test::Outcome&) {
        const TRangePlan plan = PartPlan(part);
        if (plan.size() == 4 && std::all_of(plan.begin(), plan.end(), [](const TRangeProgress& r) {
              return r.Held >= TPartFile::kRecordStep;
            }))
          kill(pid, SIGKILL);
      });
  ASSERT_EQ(first.status, 128 + SIGKILL) << first.err;
  EXPECT_EQ(test::FileNames(out.Path()),
            (std::vector<std::string>{part.filename().string(), part.filename().string() + ".json"}));
  const TRangePlan plan = PartPlan(part);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(std::filesystem::file_size(part), body.size());
  const std::string held = test::ReadFile(part);
  std::vector<std::string> asked;
  for (const TRangeProgress& range : plan) {
    ASSERT_LE(range.Held, static_cast<int64_t>(sent));
    EXPECT_TRUE(held.compare(static_cast<size_t>(range.Start), static_cast<size_t>(range.Held), body,
                             static_cast<size_t>(range.Start), static_cast<size_t>(range.Held)) == 0);
    asked.push_back(std::to_string(range.Next()) + "-" +
                    (asked.empty() ? std::string() : std::to_string(range.End)));
  }

  cut = false;
  const size_t before = server.Requests().size();
  test::TempDir aside;
  const std::string results = (aside.Path() / "r.jsonl").string();
  std::vector<std::string> second_args = args;
  second_args.insert(second_args.end(), {"-o", "{name}", "--results", results, "--log", url});
  const test::Outcome second = test::RunCli(second_args, out.Str());
  EXPECT_EQ(second.status, 0) << second.err;
  // The first try, cut at its range's end, failed no write.
  EXPECT_THAT(second.err, HasSubstr("206 Partial Content"));
  EXPECT_THAT(second.err, Not(HasSubstr("Writing Error")));
  EXPECT_EQ(test::FileNames(out.Path()), std::vector<std::string>{"video.png"});
  EXPECT_TRUE(test::ReadFile(out.Path() / "video.png") == body);
  const std::vector<std::string> requests = server.Requests();
  std::vector<std::string> ranges;
  for (size_t i = before; i < requests.size(); ++i) {
    ranges.push_back(RangeOf(requests[i]));
    // The first try checks the validator, for the others to go on.
    if (ranges.back() == asked[0]) {
      EXPECT_THAT(requests[i], HasSubstr("\r\nIf-Range: \"s1\"\r\n"));
    }
  }
  EXPECT_THAT(ranges, ::testing::UnorderedElementsAreArray(asked));
  EXPECT_THAT(test::ReadFile(results),
              HasSubstr("\"bytes\":" + std::to_string(length - HeldBytes(plan)) + ","));
}

}  // namespace
}  // namespace pixreel
