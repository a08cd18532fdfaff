#include "app/cli/cli_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pixreel {
namespace {

// The command line read the getopt way, over pixreel-cli's rows and the
// run's: what each line gives, or the one line its error says.
TEST(CliOptions, CommandLinesReadTheGetoptWay) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "": parsed, and holds holds
    std::function<bool(const TCliOptions&)> holds;
  };
  const Case cases[] = {
      // Short flags bundled, with a value attached, or last in a bundle
      // taking the next argument.
      {{"-Lf", "p"},
       "",
       [](auto& o) { return o.Run.FollowRedirects && o.Run.FailOnHttpError && o.Pattern == "p"; }},
      {{"-j16", "p"}, "", [](auto& o) { return o.Run.Jobs == 16; }},
      {{"-o{n}.jpg", "p"}, "", [](auto& o) { return o.Run.Output == "{n}.jpg"; }},
      {{"-Lj", "8", "p"},
       "",
       [](auto& o) { return o.Run.FollowRedirects && o.Run.Jobs == 8 && o.Pattern == "p"; }},
      {{"-fj4", "p"}, "", [](auto& o) { return o.Run.FailOnHttpError && o.Run.Jobs == 4; }},
      {{"-C-", "p"}, "", [](auto& o) { return o.Run.ContinueAt; }},
      {{"-C", "-", "p"}, "", [](auto& o) { return o.Run.ContinueAt && o.Pattern == "p"; }},
      // A flag of the command line's own bundled with one of the run.
      {{"-sL", "p"}, "", [](auto& o) { return o.Silent && o.Run.FollowRedirects; }},
      // A value that starts with "-" is still the value.
      {{"-e", "-x", "p"}, "", [](auto& o) { return o.Run.Referer == "-x" && !o.Run.Proxy.Settings(); }},
      // Long ones with "=" or the next argument, and shortened while unambiguous.
      {{"--jobs=3", "p"}, "", [](auto& o) { return o.Run.Jobs == 3; }},
      {{"--jobs", "3", "p"}, "", [](auto& o) { return o.Run.Jobs == 3; }},
      {{"--count=5", "--dir=d", "p"}, "", [](auto& o) { return o.Count == "5" && o.Folder == "d"; }},
      {{"--count", "$10", "p"}, "", [](auto& o) { return o.Count == "$10"; }},
      {{"--loc", "p"}, "", [](auto& o) { return o.Run.FollowRedirects; }},
      {{"--download-archive=", "p"}, "--download-archive needs a file name", nullptr},
      // Options after the pattern, and "--" ending them.
      {{"p", "-L", "--count", "2", "--pad"},
       "",
       [](auto& o) { return o.Pattern == "p" && o.Run.FollowRedirects && o.Count == "2" && o.Padding; }},
      {{"--", "-L"}, "", [](auto& o) { return o.Pattern == "-L" && !o.Run.FollowRedirects; }},
      {{"-L", "--", "--count"}, "", [](auto& o) { return o.Pattern == "--count" && o.Count == "100"; }},
      {{"-"}, "", [](auto& o) { return o.Pattern == "-"; }},
      {{"--help"}, "", [](auto& o) { return o.Help && o.Pattern.empty(); }},
      {{"-h"}, "", [](auto& o) { return o.Help; }},
      {{"--version"}, "", [](auto& o) { return o.Version; }},
      // Bounds, from the rows.
      {{"-j65", "p"}, "--jobs needs a number from 1 to 64", nullptr},
      {{"--jobs=0", "p"}, "--jobs needs a number from 1 to 64", nullptr},
      {{"p", "--max-redirs", "1001"}, "--max-redirs needs a number from 0 to 1000", nullptr},
      {{"--max-time", "-1", "p"}, "--max-time needs seconds", nullptr},
      {{"-mx", "p"}, "--max-time needs seconds", nullptr},
      // Missing values, also last on the line and last in a bundle.
      {{"p", "-j"}, "--jobs needs a value", nullptr},
      {{"-Lj"}, "--jobs needs a value", nullptr},
      {{"--count"}, "--count needs a value", nullptr},
      {{"p", "--dir"}, "--dir needs a value", nullptr},
      // Unknown flags, alone or in a bundle, and switches given a value.
      {{"-z", "p"}, "unknown option -z", nullptr},
      {{"-Lz", "p"}, "unknown option -z", nullptr},
      {{"--bogus", "x"}, "unknown option --bogus", nullptr},
      {{"p", "--bogus=1"}, "unknown option --bogus", nullptr},
      {{"--re", "p"},
       "ambiguous option --re (--retry, --retry-max-time, --referer, --remote-time, --results)",
       nullptr},
      {{"--location=yes", "p"}, "--location takes no value", nullptr},
      {{"--silent=1", "p"}, "--silent takes no value", nullptr},
      // The status line's words: a choice, or the locale's (none).
      {{"--lang", "zh", "p"}, "", [](auto& o) { return o.Language == TLanguage::Chinese; }},
      {{"--lang=en", "p"}, "", [](auto& o) { return o.Language == TLanguage::English; }},
      {{"--lang", "auto", "p"}, "", [](auto& o) { return !o.Language; }},
      {{"p"}, "", [](auto& o) { return !o.Language; }},
      {{"--lang", "fr", "p"}, "--lang takes en, zh or auto", nullptr},
      // The operands.
      {{"a", "-L", "b", "c"},
       "",
       [](auto& o) {
         return o.Pattern == "a" && o.Run.MorePatterns == std::vector<std::string>{"b", "c"} &&
                o.Run.FollowRedirects;
       }},
      {{}, "PATTERN is missing", nullptr},
      {{"-L"}, "PATTERN is missing", nullptr},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += (line.empty() ? "" : " ") + a;
    SCOPED_TRACE(line);
    std::string error;
    const std::optional<TCliOptions> o = ParseCliOptions(c.args, error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(o.has_value(), c.error.empty());
    if (c.holds) {
      EXPECT_TRUE(c.holds(*o));
    }
  }
}

// Each parse starts afresh: what getopt keeps between calls leaks into none.
TEST(CliOptions, EachParseStartsAfresh) {
  std::string error;
  ASSERT_FALSE(ParseCliOptions({"-Lz", "p"}, error));
  ASSERT_FALSE(ParseCliOptions({"-Lj"}, error));
  const std::optional<TCliOptions> o = ParseCliOptions({"-fj2", "q"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->Run.FollowRedirects);
  EXPECT_TRUE(o->Run.FailOnHttpError);
  EXPECT_EQ(o->Run.Jobs, 2);
  EXPECT_EQ(o->Pattern, "q");
}

// No flag of the command line's own shadows a run option: one name, one
// row, across both tables.
TEST(CliOptions, EveryFlagNameBelongsToOneRow) {
  std::set<std::string> names;
  auto add = [&](const TFlagShape& row) {
    EXPECT_TRUE(names.insert(row.Long).second) << row.Long;
    if (row.Short) {
      EXPECT_TRUE(names.insert(row.Short).second) << row.Short;
    }
  };
  for (const auto& row : CliOptionRows()) add(row);
  for (const auto& row : RunOptionRows()) add(row);
  // Every row of the command line's own is parsed from both its names.
  for (const auto& row : CliOptionRows()) {
    SCOPED_TRACE(row.Long);
    std::vector<std::string> spellings = {row.Long};
    if (row.Short) spellings.emplace_back(row.Short);
    for (const std::string& name : spellings) {
      std::vector<std::string> args = {name};
      // Any text will do, but for the one row that takes words.
      if (row.Kind != TValueKind::Switch) args.emplace_back(row.Long == std::string("--lang") ? "en" : "v");
      args.emplace_back("p");
      std::string error;
      EXPECT_TRUE(ParseCliOptions(args, error)) << error;
    }
  }
}

}  // namespace
}  // namespace pixreel
