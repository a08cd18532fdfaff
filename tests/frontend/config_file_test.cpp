/*
 * Tests how options are read from a config file, from single lines up to the merge with a command
 * line. ParseConfigText takes the text, ReadConfigFile first checks the file's kind, size and
 * bytes, and ParseFlagsWithConfig takes a whole argument list and finds the file itself. Each
 * works through flags that BindFlags ties to a target struct, so a test reads the outcome from
 * that struct or from the error text. The struct must therefore outlive its flags.
 */
#include "app/frontend/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/run/options/run_options.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

// holds also picks what is checked: when it is set, error is not compared; when it is null, the
// options are not looked at.
struct ConfigCase {
  const char* what;
  std::string text;
  // What the options hold after a file that parses; nullptr: it must not.
  std::function<bool(const TRunOptions&)> holds;
  std::string error;  // the error after "PATH:" when it does not parse
};

// The file's folder holds the files the relative names below name.
class ConfigText : public ::testing::Test {
 protected:
  // pixreel.conf itself is not written: the tests pass its text in, and its path serves for the
  // folder and the start of error messages.
  ConfigText() {
    // One cookie in the tab-separated Netscape cookie file format, so a case that loads this file
    // can expect exactly one.
    dir_.Write("conf/jar.txt", "example.com\tFALSE\t/\tFALSE\t0\ta\t1\n");
    dir_.Write("conf/list.txt", "http://127.0.0.1/(*).jpg\n");
    dir_.Write("conf/ca.pem", "");
    // Serves twice: as a valid capath, and as the folder that ReadConfigFile must refuse to read
    // as a file.
    std::filesystem::create_directories(dir_.Path() / "conf/certs");
  }
  // Ends in a slash, so a file name can be appended directly.
  std::string Folder() const { return (dir_.Path() / "conf").string() + "/"; }
  std::string Path() const { return Folder() + "pixreel.conf"; }

  test::TempDir dir_;
};

TEST_F(ConfigText, LinesTakeTheCommandLinesRowsAndBadOnesNameTheirLine) {
  const std::string folder = Folder();
  const std::vector<ConfigCase> cases = {
      {"a switch by its name", "location\n", [](auto& o) { return o.FollowRedirects; }, ""},
      {"a value after \"=\"", "jobs = 8\n", [](auto& o) { return o.Jobs == 8; }, ""},
      {"a value after blanks", "jobs\t 8\n", [](auto& o) { return o.Jobs == 8; }, ""},
      {"no blanks around \"=\"", "retry=3", [](auto& o) { return o.Retries == 3; }, ""},
      {"blanks around the line and CR LF", "  fail  \r\n\tmax-time = 2.5 \r\n",
       [](auto& o) { return o.FailOnHttpError && o.MaxTime == 2.5; }, ""},
      {"a value that holds \"=\" and blanks", "header = Referer: https://example/?a=b c\n",
       [](auto& o) { return o.Headers == std::vector<std::string>{"Referer: https://example/?a=b c"}; }, ""},
      {"a value that begins with \"-\"", "continue-at -\n", [](auto& o) { return o.ContinueAt; }, ""},
      {"repeats add in order", "header = A: 1\nheader B: 2\n",
       [](auto& o) {
         return o.Headers == std::vector<std::string>{"A: 1", "B: 2"};
       },
       ""},
      {"the last of a single value wins", "jobs = 2\njobs = 5\n", [](auto& o) { return o.Jobs == 5; }, ""},
      {"comments and blank lines", "# jobs = 9\n\n   \n  # fail\nkeep-alive\n",
       [](auto& o) { return o.KeepAlive && !o.FailOnHttpError && o.Jobs == 1; }, ""},
      {"an empty file", "", [](auto& o) { return o.Jobs == 1 && !o.FollowRedirects; }, ""},
      {"relative names from the file's folder",
       "download-archive = seen.txt\nresults = out/r.json\ncacert = ca.pem\ncapath = certs\n",
       [folder](auto& o) {
         // Neither seen.txt nor the folder out exists here: names of files to be written are
         // joined to the config file's folder without having to be there.
         return o.DownloadArchive == folder + "seen.txt" && o.Results == folder + "out/r.json" &&
                o.CaFile == folder + "ca.pem" && o.CaPath == folder + "certs";
       },
       ""},
      {"a cookie file and a list from the file's folder", "cookie = jar.txt\ninput-file = list.txt\n",
       [](auto& o) {
         // The files have been read by now: InputPatterns holds the line inside list.txt, not the
         // file's name.
         return o.Cookies.size() == 1 && o.Cookies.Given().size() == 1 &&
                o.InputPatterns == std::vector<std::string>{"http://127.0.0.1/(*).jpg"};
       },
       ""},
      {"a cookie text and an absolute name stay", "cookie = a=1\nresults = /tmp/r.json\n",
       [](auto& o) { return o.Cookies == std::vector<std::string>{"a=1"} && o.Results == "/tmp/r.json"; },
       ""},
      {"a bad value names its line", "location\n\n# x\njobs = 99\n", nullptr,
       "4: --jobs needs a number from 1 to 64"},
      {"a valued option without its value", "fail\njobs\n", nullptr, "2: --jobs needs a value"},
      {"a valued option with an empty value", "retry =\n", nullptr,
       "1: --retry needs a number from 0 to 1000"},
      {"a switch given a value", "location = yes\n", nullptr, "1: --location takes no value"},
      {"an unknown name", "fail\nlocatoin\n", nullptr, "2: unknown option locatoin; did you mean location?"},
      {"a shortened name is unknown", "loc\n", nullptr, "1: unknown option loc"},
      {"a name with its dashes", "--fail\n", nullptr, "1: unknown option --fail"},
      {"a short name", "L\n", nullptr, "1: unknown option L"},
      {"no name before \"=\"", "= 3\n", nullptr, "1: no option name"},
      {"a missing relative file, named from the folder", "cookie = gone.txt\n", nullptr,
       "1: --cookie: cannot read the cookie file " + folder + "gone.txt: No such file or directory"},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so that defaults such as Jobs == 1 hold and repeated headers do not
    // pile up from the case before.
    TRunOptions options;
    std::string error;
    const bool parsed = ParseConfigText(c.text, Path(), BindFlags(RunOptionRows(), options), error);
    EXPECT_EQ(parsed, c.holds != nullptr) << error;
    if (c.holds) {
      // The options are judged only after a successful parse.
      EXPECT_TRUE(parsed && c.holds(options));
    } else {
      // The prefix has the form PATH:LINE:, with lines counted from 1.
      EXPECT_EQ(error, Path() + ":" + c.error);
    }
  }
}

// A row marked for the command line only is no name of the file's, though
// the command line takes it.
TEST_F(ConfigText, RowsOfTheCommandLineOnlyAreUnknown) {
  // A small target with rows of its own shows that the rule lies in the row's mark and not in the
  // run's options.
  struct TTarget {
    bool Help = false;
    bool Lang = false;
  } target;
  std::vector<TFlagRow<TTarget>> rows(2);
  rows[0].Long = "--help";
  // The one difference in kind between the two rows; without it "help" would be applied just as
  // "lang-like" is.
  rows[0].CommandLineOnly = true;
  // The assignment's value is also the return value, so the row sets the field and reports success
  // at once.
  rows[0].Apply = [](TTarget& t, const std::string&, std::string&) { return t.Help = true; };
  rows[1].Long = "--lang-like";
  rows[1].Apply = [](TTarget& t, const std::string&, std::string&) { return t.Lang = true; };
  std::string error;
  EXPECT_TRUE(ParseConfigText("lang-like\n", Path(), BindFlags(rows, target), error)) << error;
  EXPECT_TRUE(target.Lang);
  EXPECT_FALSE(ParseConfigText("help\n", Path(), BindFlags(rows, target), error));
  EXPECT_EQ(error, Path() + ":1: unknown option help");
  // The row was refused before its Apply could run.
  EXPECT_FALSE(target.Help);
}

// The third argument of ReadConfigFile excuses a missing file and nothing else: a folder, a
// device, an oversized file or a NUL byte is an error even when it is true.
TEST_F(ConfigText, TheFileIsARegularFileOfBoundedSize) {
  TRunOptions options;
  const std::vector<TFlag> flags = BindFlags(RunOptionRows(), options);
  std::string error;
  // A missing default file is none; a missing chosen one is an error.
  EXPECT_TRUE(ReadConfigFile(Folder() + "none.conf", true, flags, error)) << error;
  EXPECT_FALSE(ReadConfigFile(Folder() + "none.conf", false, flags, error));
  EXPECT_EQ(error, "cannot read the config file " + Folder() + "none.conf: No such file or directory");
  EXPECT_FALSE(ReadConfigFile(Folder() + "certs", true, flags, error));
  EXPECT_EQ(error, "cannot read the config file " + Folder() + "certs: it is a folder");
  // A device is refused by its kind, although reading this one would simply give an empty text.
  EXPECT_FALSE(ReadConfigFile("/dev/null", true, flags, error));
  EXPECT_EQ(error, "cannot read the config file /dev/null: it is not a regular file");
  // One byte over the limit. The content is a single long comment, which would parse, so only the
  // size can be the reason for the refusal.
  const std::string big = dir_.Write("big.conf", std::string(kMaxConfigFile + 1, '#')).string();
  EXPECT_FALSE(ReadConfigFile(big, true, flags, error));
  EXPECT_EQ(error, "cannot read the config file " + big + ": it is larger than 1 MiB");
  // The length 6 covers "fail", the line break and the NUL; without it the string would end before
  // the NUL.
  const std::string nul = dir_.Write("nul.conf", std::string("fail\n\0", 6)).string();
  EXPECT_FALSE(ReadConfigFile(nul, true, flags, error));
  EXPECT_EQ(error, "cannot read the config file " + nul + ": it holds a NUL byte");
  const std::string good = dir_.Write("conf/good.conf", "jobs = 3\nresults = r.json\n").string();
  EXPECT_TRUE(ReadConfigFile(good, false, flags, error)) << error;
  EXPECT_EQ(options.Jobs, 3);
  // good.conf lies in conf, so its relative name resolves there and not in the working directory.
  EXPECT_EQ(options.Results, Folder() + "r.json");
}

// The file's options come first, the command line's after them; --config
// and --no-config choose the file.
TEST_F(ConfigText, TheCommandLineWinsAndChoosesTheFile) {
  const std::string file = dir_.Write("conf/other.conf", "jobs = 4\nheader = A: 1\nfail\n").string();
  struct Case {
    std::vector<std::string> args;
    TConfigParse outcome;
    std::function<bool(const TRunOptions&)> holds;
  };
  // The file is applied before the command line wherever --config stands: with -H first, the
  // headers are still A: 1, then B: 2. Jobs is 4 from the file and becomes 6 only when -j 6
  // follows it. An unreadable chosen file is BadConfig, but --config without a value is a mistake
  // in the command itself, so BadCommand.
  const std::vector<Case> cases = {
      {{"--config", file, "-j", "6", "-H", "B: 2"},
       TConfigParse::Parsed,
       [](auto& o) {
         return o.Jobs == 6 && o.FailOnHttpError && o.Headers == std::vector<std::string>{"A: 1", "B: 2"};
       }},
      {{"-H", "B: 2", "--config=" + file},
       TConfigParse::Parsed,
       [](auto& o) {
         return o.Jobs == 4 && o.Headers == std::vector<std::string>{"A: 1", "B: 2"};
       }},
      {{"--config", file, "--no-config"},
       TConfigParse::Parsed,
       [](auto& o) { return o.Jobs == 1 && o.Headers.empty() && !o.FailOnHttpError; }},
      {{"--config", Folder() + "none.conf"}, TConfigParse::BadConfig, nullptr},
      {{"--config", file, "--jobs", "0"}, TConfigParse::BadCommand, nullptr},
      {{"--config"}, TConfigParse::BadCommand, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TRunOptions options;
    std::vector<std::string> operands;
    std::string error;
    EXPECT_EQ(ParseFlagsWithConfig(c.args, BindFlags(RunOptionRows(), options), operands, error), c.outcome)
        << error;
    // For the failing cases the outcome alone is compared; the error text is only printed on a
    // mismatch.
    if (c.holds) {
      EXPECT_TRUE(c.holds(options));
    }
  }
}

}  // namespace
}  // namespace pixreel
