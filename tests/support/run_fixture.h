#pragma once
// What the batch run's tests share: a run of its own for a row of a table,
// the fixture of one scripted server and the test's folder, and the answers
// and bodies they play.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run/batch_run.h"
#include "support/code_page_guard.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/print_enums.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace pixreel::test {

// A run of its own, into a folder of its own: for a row of a table, or for
// one of several runs a test compares.
struct OwnRun {
  CodePageGuard cp{"UTF-8"};
  TempDir dir;
  RecordingView view;
  TestClock clock;
  TBatchRun run{view, clock};
  explicit OwnRun(const std::string& Pattern, const std::string& Count = "1") {
    view.folder = dir.Str();
    view.pattern = Pattern;
    view.count = Count;
  }
  OwnRun(const std::string& Pattern, const std::string& Count, int32_t Jobs) : OwnRun(Pattern, Count) {
    run.FOptions.Jobs = Jobs;
  }
  // The saved bodies, in name order: the files under final names, not a
  // part that -C - keeps for a next run.
  std::vector<std::string> Saved() const {
    std::vector<std::string> bodies;
    for (const auto& name : FileNames(dir.Path()))
      if (!name.starts_with(".pixreel-")) bodies.push_back(ReadFile(dir.Path() / name));
    return bodies;
  }
};

// A run against one scripted server, into the test's folder.
class BatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override { view_.folder = dir_.Str(); }
  std::vector<std::string> Files() const { return FileNames(dir_.Path()); }

  CodePageGuard cp_{"UTF-8"};
  LoopbackServer server_;
  TempDir dir_;
  RecordingView view_;
  TestClock clock_;
  TBatchRun run_{view_, clock_};
};

// A run with options, into the test's folder.
class BatchNamesTest : public BatchRunTest {
 protected:
  void RunWith(const TRunOptions& Options, const std::string& Pattern, const std::string& Count) {
    run_.FOptions = Options;
    view_.pattern = Pattern;
    view_.count = Count;
    run_.Click();
  }
  bool Has(const std::string& Name) const { return std::filesystem::exists(dir_.Path() / Name); }
};

// A redirect with a body of five bytes, and any further header lines.
inline std::string Redirect(int code, const std::string& location,
                            const std::vector<std::string>& extra = {}) {
  std::vector<std::string> headers{"Location: " + location, "Content-Length: 5"};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return HttpResponse("HTTP/1.1 " + std::to_string(code) + " Moved", headers, "moved");
}

// Bytes that show a piece lost, doubled or out of place, and still shrink
// under gzip.
inline std::string BodyOf(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093 + seed) % 61 + 32);
  return s;
}

}  // namespace pixreel::test
