/*
 * Exercises the writer of a run's results as JSON lines. Open creates or empties the file, Write
 * adds one object for a URL, and WriteSummary adds an object with the run's tallies. Texts go in
 * as bytes of the code page and come out as UTF-8, so the first test sets the code page before it
 * writes. The checks read the file back from disk.
 */
#include "app/run/output/results_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/code_page_guard.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using nlohmann::json;

// A newline at the end of the text makes no extra empty entry, and a last line without one would
// count just the same. That is why the test looks at the final newline separately.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ResultsFile, EachLineParsesBackWithEveryKey) {
  // The engine's texts in GBK: "图" is CD BC there.
  const test::CodePageGuard cp("GBK");
  const test::TempDir dir;
  const std::string path = (dir.Path() / "results.jsonl").string();
  TResultsFile results;
  std::string error;
  ASSERT_TRUE(results.Open(path, error)) << error;

  TUrlResult saved;
  saved.Number = 7;
  saved.Url = "http://127.0.0.1:8080/\xCD\xBC/007.jpg";
  saved.FinalUrl = "http://127.0.0.1:8080/moved/007.jpg";
  saved.Status = "HTTP/1.1 200 OK";
  saved.ContentType = "image/jpeg";
  // More than 32 bits can hold (4294967295 at most), so the count has to stay 64 bits wide down to
  // the file.
  saved.Bytes = 123456789012;
  saved.File = "P20260102030405006.jpg";
  saved.Outcome = TUrlOutcome::Saved;
  ASSERT_TRUE(results.Write(saved, error)) << error;
  // Written at once: the line is in the file before the next one is made.
  ASSERT_EQ(Lines(test::ReadFile(path)).size(), 1u);

  TUrlResult failed;
  failed.Number = 8;
  failed.Url = failed.FinalUrl = "http://127.0.0.1:8080/008.jpg";
  failed.Outcome = TUrlOutcome::Failed;
  failed.Reason = "body incomplete (24,286 of 100,000 bytes) \xCD\xBC";
  // A file name that is no UTF-8, and a text with a byte GBK cannot read.
  failed.File = "bad\xFF\xFEname.jpg";
  failed.Status = "HTTP/1.1 206 \x81";
  ASSERT_TRUE(results.Write(failed, error)) << error;

  TUrlResult skipped;
  skipped.Number = 9;
  skipped.Outcome = TUrlOutcome::Skipped;
  ASSERT_TRUE(results.Write(skipped, error)) << error;

  TRunSummary summary;
  summary.Add(7, TUrlOutcome::Saved);
  summary.Add(8, TUrlOutcome::Failed);
  summary.Add(9, TUrlOutcome::Skipped);
  summary.Add(10, TUrlOutcome::Stopped);
  summary.Stopped = true;
  ASSERT_TRUE(results.WriteSummary(summary, error)) << error;

  const std::string text = test::ReadFile(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;

  // ordered_json keeps the keys as they stand in the text; plain json would sort them and hide the
  // order checked here.
  const auto a = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"n", "url", "final_url", "status", "content_type", "bytes",
                                            "file", "outcome", "reason"}));
  EXPECT_EQ(a["n"], 7);
  EXPECT_EQ(a["url"], "http://127.0.0.1:8080/\xE5\x9B\xBE/007.jpg");
  EXPECT_EQ(a["final_url"], "http://127.0.0.1:8080/moved/007.jpg");
  EXPECT_EQ(a["status"], "HTTP/1.1 200 OK");
  EXPECT_EQ(a["content_type"], "image/jpeg");
  EXPECT_EQ(a["bytes"], 123456789012);
  EXPECT_EQ(a["file"], "P20260102030405006.jpg");
  EXPECT_EQ(a["outcome"], "saved");
  EXPECT_TRUE(a["reason"].is_null());

  const json b = json::parse(lines[1]);
  EXPECT_EQ(b["n"], 8);
  EXPECT_EQ(b["outcome"], "failed");
  EXPECT_EQ(b["reason"], "body incomplete (24,286 of 100,000 bytes) \xE5\x9B\xBE");
  // File names follow another rule than the engine's texts: FF and FE, no UTF-8, each become
  // U+FFFD (EF BF BD), while the unreadable 81 in the status becomes a question mark.
  EXPECT_EQ(b["file"], "bad\xEF\xBF\xBD\xEF\xBF\xBDname.jpg");
  EXPECT_EQ(b["status"], "HTTP/1.1 206 ?");
  EXPECT_EQ(b["bytes"], 0);

  const json c = json::parse(lines[2]);
  EXPECT_EQ(c["outcome"], "skipped");
  // A file not set is written as null, but a URL not set as an empty string.
  EXPECT_TRUE(c["file"].is_null());
  EXPECT_EQ(c["url"], "");

  const json d = json::parse(lines[3]);
  ASSERT_EQ(d.size(), 1u);
  // The stopped URL has no count of its own: it is in urls, 4, but not in the other three, which
  // add up to 3. Comparing parsed objects ignores the order of keys.
  EXPECT_EQ(d["summary"],
            json::parse(R"({"urls": 4, "saved": 1, "skipped": 1, "failed": 1, "stopped": true})"));
}

TEST(ResultsFile, OpeningEmptiesTheFileAndAFolderIsRefused) {
  const test::TempDir dir;
  const std::string path = dir.Write("results.jsonl", "old line\n").string();
  std::string error;
  {
    TResultsFile results;
    ASSERT_TRUE(results.Open(path, error)) << error;
    TRunSummary summary;
    ASSERT_TRUE(results.WriteSummary(summary, error)) << error;
  }
  // The old line is gone, and a summary without URLs still writes every count as 0. Comparing the
  // raw text fixes the order of keys too.
  EXPECT_EQ(test::ReadFile(path),
            "{\"summary\":{\"urls\":0,\"saved\":0,\"skipped\":0,\"failed\":0,\"stopped\":false}}\n");

  TResultsFile results;
  EXPECT_FALSE(results.Open(dir.Str(), error));
  EXPECT_NE(error.find("Cannot create file"), std::string::npos) << error;
  TUrlResult r;
  // After a failed Open the object can still be called, and Write reports failure.
  EXPECT_FALSE(results.Write(r, error));
}

}  // namespace
}  // namespace pixreel
