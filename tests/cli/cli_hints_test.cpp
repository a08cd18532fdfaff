// What pixreel-cli counts and hints after a run: error pages counted apart
// from the files, and the flag that would have helped named once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using test::HttpOk;
using test::HttpResponse;
using test::LoopbackServer;
using test::Outcome;
using test::RunCli;
using test::Script;
using test::TempDir;
using ::testing::HasSubstr;

const std::string kFailHint = "pixreel-cli: hint: -f saves nothing for an answer other than 2xx";
const std::string kRedirectHint =
    "pixreel-cli: hint: -L follows redirects; without it the redirect's own page is saved";

Script Status(const std::string& Line,
              const std::vector<std::string>& Headers = {"Content-Type: text/html"}) {
  std::vector<std::string> headers = Headers;
  headers.push_back("Content-Length: 4");
  return Script().Send(HttpResponse(Line, headers, "page"));
}

Script Image(const std::string& Type) { return Script().Send(HttpOk("img", {"Content-Type: " + Type})); }

std::vector<std::string> LinesOf(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Each URL's answer by its number; URLs past the list answer a PNG.
struct Case {
  const char* name;
  std::vector<std::string> args;  // before the pattern
  std::vector<Script> answers;
  int status;
  std::vector<std::string> err;  // standard error's lines
  size_t files;
};

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  LoopbackServer server;
  server.SetDefault(Image("image/png"));
  for (size_t i = 0; i < c.answers.size(); ++i) server.Route("/" + std::to_string(i + 1), c.answers[i]);
  server.Route("/moved", Image("image/png"));
  TempDir out;
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--dir", out.Str(), server.Url("/(*)")});
  const Outcome o = RunCli(args, out.Str());
  EXPECT_EQ(o.status, c.status) << o.err;
  // "BASE/" in an expected line: the server's URL.
  std::vector<std::string> err = c.err;
  for (std::string& line : err)
    if (const size_t at = line.find("BASE/"); at != std::string::npos) line.replace(at, 5, server.Url("/"));
  EXPECT_EQ(LinesOf(o.err), err);
  EXPECT_EQ(test::FileNames(out.Path()).size(), c.files);
}

TEST(CliHints, ErrorPagesAreSavedButCountedApartWithTheirHint) {
  const std::string gone = "HTTP/1.1 404 Not Found";
  const std::string busy = "HTTP/1.1 503 Service Unavailable";
  const std::string found = "HTTP/1.1 302 Found";
  std::vector<Script> many(22, Status(gone));
  const Case cases[] = {
      {"every answer 2xx: the line as it was",
       {"--count", "2"},
       {},
       0,
       {"2 URLs: 2 saved, 0 skipped, 0 failed"},
       2},
      {"a 404 and two 503s",
       {"--count", "4"},
       {Image("image/png"), Status(busy), Status(gone), Status(busy)},
       3,
       {"4 URLs: 1 saved, 3 error pages saved (HTTP 404: number 3; HTTP 503: numbers 2, 4), 0 skipped, 0 "
        "failed",
        kFailHint},
       4},
      {"more than twenty of one status",
       {"--count", "23"},
       many,
       3,
       {"23 URLs: 1 saved, 22 error pages saved (HTTP 404: numbers 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "
        "13, "
        "14, 15, 16, 17, 18, 19, 20, ...), 0 skipped, 0 failed",
        kFailHint},
       23},
      {"-f: the 404 fails, no hint",
       {"-f", "--count", "2"},
       {Status(gone)},
       3,
       {"1: BASE/1: HTTP 404", "2 URLs: 1 saved, 0 skipped, 1 failed (numbers 1)"},
       1},
      {"a redirect's own page without -L",
       {"--count", "1"},
       {Status(found, {"Location: /moved"})},
       3,
       {"1 URLs: 0 saved, 1 error page saved (HTTP 302: number 1), 0 skipped, 0 failed", kRedirectHint},
       1},
      {"a redirect and a 404: both hints",
       {"--count", "2"},
       {Status(found, {"Location: /moved"}), Status(gone)},
       3,
       {"2 URLs: 0 saved, 2 error pages saved (HTTP 302: number 1; HTTP 404: number 2), 0 skipped, 0 failed",
        kFailHint, kRedirectHint},
       2},
      {"-L follows it: a file",
       {"-L", "--count", "1"},
       {Status(found, {"Location: /moved"})},
       0,
       {"1 URLs: 1 saved, 0 skipped, 0 failed"},
       1},
  };
  for (const Case& c : cases) RunCase(c);
}

// A media type the table has no row for is saved as .jpg, as ever; the
// hint names the first such type and --sniff, unless --sniff is on or -o
// gives the extension itself. The type is the server's, shown escaped.
TEST(CliHints, MediaTypeWithoutARowIsSavedAsJpgAndTheHintNamesSniff) {
  auto sniff_hint = [](const std::string& Type) {
    return "pixreel-cli: hint: " + Type + " saved as .jpg; --sniff names files from their bytes";
  };
  const std::string summary = "2 URLs: 2 saved, 0 skipped, 0 failed";
  const Case cases[] = {
      {"webp then mp4: the first named",
       {"--count", "2"},
       {Image("image/webp"), Image("video/mp4")},
       0,
       {summary, sniff_hint("image/webp")},
       2},
      {"types of the table: no hint",
       {"--count", "2"},
       {Image("image/gif"), Image("image/png")},
       0,
       {summary},
       2},
      {"a type no media file has: no hint", {"--count", "2"}, {Image("application/pdf")}, 0, {summary}, 2},
      {"--sniff is on", {"--sniff", "--count", "2"}, {Image("image/webp")}, 0, {summary}, 2},
      {"-o without {ext}", {"-o", "{n}.img", "--count", "2"}, {Image("audio/ogg")}, 0, {summary}, 2},
      {"the server's bytes escaped",
       {"--count", "2"},
       {Image("image/x\x1b[31m")},
       0,
       {summary, sniff_hint("image/x\\x1B[31m")},
       2},
      {"with an error page: both hints",
       {"--count", "2"},
       {Status("HTTP/1.1 410 Gone", {"Content-Type: video/mp4"})},
       3,
       {"2 URLs: 1 saved, 1 error page saved (HTTP 410: number 1), 0 skipped, 0 failed", kFailHint,
        sniff_hint("video/mp4")},
       2},
  };
  for (const Case& c : cases) RunCase(c);
}

// The error page's line in --results: its outcome and its status; the
// memo is the plain run's.
TEST(CliHints, ErrorPageIsItsOwnOutcomeInTheResults) {
  LoopbackServer server;
  server.Route("/1", Status("HTTP/1.1 404 Not Found"));
  server.Route("/2", Image("image/png"));
  TempDir out;
  const std::string results = out.Str() + "/results.jsonl";
  const Outcome o =
      RunCli({"--results", results, "--count", "2", "--dir", out.Str(), server.Url("/(*)")}, out.Str());
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_THAT(o.out, HasSubstr("ContentType: text/html\n] Done.\n"));
  const std::vector<std::string> lines = LinesOf(test::ReadFile(results));
  ASSERT_EQ(lines.size(), 3u);
  const auto page = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(page["outcome"], "error page");
  EXPECT_EQ(page["status"], "HTTP/1.1 404 Not Found");
  EXPECT_EQ(page["bytes"], 4);
  EXPECT_FALSE(page["file"].is_null());
  EXPECT_EQ(nlohmann::json::parse(lines[1])["outcome"], "saved");
  // The error page is counted apart, so that the counts add up to the URLs.
  const auto summary = nlohmann::json::parse(lines[2])["summary"];
  EXPECT_EQ(summary["error_pages"], 1);
  EXPECT_EQ(summary["saved"], 1);
  EXPECT_EQ(summary["failed"], 0);
}

}  // namespace
}  // namespace pixreel
