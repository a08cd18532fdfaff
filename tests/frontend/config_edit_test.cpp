/*
 * Checks the editing of a config file's text: writing settings into its lines, reading a row's
 * values back out of it, and wording the problem with a single value. Rows are looked up by long
 * name in the run's own option table, so the defaults and repeatable rows are the real ones.
 * Editing and reading work on strings alone; the value check needs a folder on disk, because
 * --cacert looks for its file there.
 */
#include "app/frontend/config_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/run/options/run_options.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

// The result points at the table's own row, not a copy. A name the table lacks is reported as a
// failure and gives nullptr, so pass only names it holds: some callers dereference the result at
// once.
const TFlagShape* RunRow(std::string_view Long) {
  for (const TOptionRow& row : RunOptionRows())
    if (row.Long == Long) return &row;
  ADD_FAILURE() << "no row " << Long;
  return nullptr;
}

// In settings, an empty value list stands for an option that is off or unset, and a list of one
// empty string for a switch that is on.
struct EditCase {
  const char* what;
  std::string text;
  std::vector<TConfigSetting> settings;
  std::string edited;
};

TEST(ConfigEdit, LinesOfTheSettingsAreWrittenInPlaceAndTheRestKept) {
  const TFlagShape* jobs = RunRow("--jobs");
  const TFlagShape* location = RunRow("--location");
  const TFlagShape* header = RunRow("--header");
  const TFlagShape* proxy = RunRow("--proxy");
  // "jobs=2" has no blanks on purpose: a rewritten line comes out as "jobs = 2", so an untouched
  // one can be told apart. The header lines stand apart to show where a rewritten group lands.
  const std::string file =
      "# mine\n"
      "pattern = http://example/(*).jpg\n"
      "jobs=2\n"
      "\n"
      "  # indented comment\n"
      "header = A: 1\n"
      "location\n"
      "header = B: 2\n"
      "some-new-option = kept\n";
  // Of "jobs = 3" and "jobs = 4" the second is rewritten, because the last line of a single-valued
  // option is the one that takes effect; changing the first would alter nothing.
  const EditCase cases[] = {
      {"nothing changed keeps every byte, odd spacing too",
       file,
       {{jobs, {"2"}}, {location, {""}}, {header, {"A: 1", "B: 2"}}, {proxy, {}}},
       file},
      {"a changed value replaces its line where it stands",
       file,
       {{jobs, {"8"}}},
       "# mine\npattern = http://example/(*).jpg\njobs = 8\n\n  # indented comment\nheader = A: 1\nlocation\n"
       "header = B: 2\nsome-new-option = kept\n"},
      {"the default is written over a line the file had",
       file,
       {{jobs, {"1"}}},
       "# mine\npattern = http://example/(*).jpg\njobs = 1\n\n  # indented comment\nheader = A: 1\nlocation\n"
       "header = B: 2\nsome-new-option = kept\n"},
      {"a switch turned off loses its line, a repeatable row's lines come where the first stood",
       file,
       {{location, {}}, {header, {"C: 3"}}},
       "# mine\npattern = http://example/(*).jpg\njobs=2\n\n  # indented comment\nheader = C: 3\n"
       "some-new-option = kept\n"},
      {"a new value is added at the end; the default is not",
       "# only a comment\n",
       {{proxy, {"127.0.0.1:8080"}}, {jobs, {"1"}}, {location, {""}}},
       "# only a comment\nproxy = 127.0.0.1:8080\nlocation\n"},
      {"the last of a row's lines is the one rewritten",
       "jobs = 3\njobs = 4\n",
       {{jobs, {"5"}}},
       "jobs = 3\njobs = 5\n"},
      {"a last line without its end, and CR LF endings, stay so",
       "# a\r\njobs = 3\r\n# end",
       {{jobs, {"6"}}},
       "# a\r\njobs = 6\r\n# end"},
      {"a line added after a last line without its end", "# end", {{jobs, {"6"}}}, "# end\njobs = 6\n"},
      {"an empty file", "", {{jobs, {"1"}}, {proxy, {}}}, ""},
  };
  for (const EditCase& c : cases) EXPECT_EQ(EditConfigText(c.text, c.settings), c.edited) << c.what;
}

TEST(ConfigEdit, ValuesAreReadAsTheFileReadsThem) {
  // The commented 9 and the longer name jobsx must not count as jobs, which leaves only the 7,
  // without the blanks around it.
  const std::string text = "# jobs = 9\n  jobs   =  7 \nheader=A: 1\nheader B: 2\njobsx = 1\n";
  EXPECT_EQ(ConfigValues(text, *RunRow("--jobs")), (std::vector<std::string>{"7"}));
  EXPECT_EQ(ConfigValues(text, *RunRow("--header")), (std::vector<std::string>{"A: 1", "B: 2"}));
  EXPECT_TRUE(ConfigValues(text, *RunRow("--location")).empty());
}

// The words are the command line's; a relative name is read from the
// file's folder, as the file's own lines are.
TEST(ConfigEdit, AValuesProblemHasTheCommandLinesWords) {
  test::TempDir dir;
  dir.Write("conf/ca.pem", "");
  // No file is written at this path; it only supplies the folder in which ca.pem is found.
  const std::string path = (dir.Path() / "conf/pixreel.conf").string();
  TRunOptions options;
  const std::vector<TFlag> flags = BindFlags(RunOptionRows(), options);
  auto problem = [&](std::string_view Long, const std::string& Value) {
    for (const TFlag& f : flags)
      if (f.Shape->Long == Long) return ConfigValueProblem(f, Value, path);
    // A text and not "", so that a missing row cannot pass as a value without a problem.
    return std::string("no row");
  };
  EXPECT_EQ(problem("--jobs", "0"), "--jobs needs a number from 1 to 64");
  EXPECT_EQ(problem("--jobs", "8"), "");
  EXPECT_EQ(problem("--proxy", "host:port"), "--proxy needs [http://]HOST:PORT");
  EXPECT_EQ(problem("--cacert", "ca.pem"), "");
  EXPECT_NE(problem("--cacert", "missing.pem"), "");
  EXPECT_EQ(problem("--user-agent", "a\nb"), "--user-agent must not hold a line break");
  EXPECT_EQ(problem("--location", ""), "");
}

}  // namespace
}  // namespace pixreel
