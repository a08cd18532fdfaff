#include "app/run/options/run_options.h"
#include "app/run/options/usage_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/run/batch_run.h"
#include "app/run/output/output_name.h"
#include "support/code_page_guard.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  TOptionParse outcome;
  size_t index_after;  // where the parser left Index
  std::function<bool(const TRunOptions&)> holds;
};

TEST(RunOptions, EachOptionSetsItsFieldAndBadValuesAreRefused) {
  const test::TempDir dir;
  const std::string cookie_file =
      dir.Write("cookies.txt", "example.com\tFALSE\t/\tFALSE\t0\ta\t1\n").string();
  const std::vector<ParseCase> cases = {
      {{"-L"}, TOptionParse::Taken, 0, [](auto& o) { return o.FollowRedirects; }},
      {{"--max-redirs", "3"}, TOptionParse::Taken, 1, [](auto& o) { return o.MaxRedirects == 3; }},
      {{"--max-redirs=x"}, TOptionParse::Failed, 0, nullptr},
      {{"-f"}, TOptionParse::Taken, 0, [](auto& o) { return o.FailOnHttpError; }},
      {{"--retry=5"}, TOptionParse::Taken, 0, [](auto& o) { return o.Retries == 5; }},
      {{"--retry", "-1"}, TOptionParse::Failed, 1, nullptr},
      {{"--retry"}, TOptionParse::Failed, 0, nullptr},
      {{"--retry-max-time", "2.5"}, TOptionParse::Taken, 1, [](auto& o) { return o.RetryMaxTime == 2.5; }},
      {{"-C", "-"}, TOptionParse::Taken, 1, [](auto& o) { return o.ContinueAt; }},
      {{"-C", "100"}, TOptionParse::Failed, 1, nullptr},
      {{"-e", "http://a/"},
       TOptionParse::Taken,
       1,
       [](auto& o) { return o.Referer == "http://a/" && !o.AutoReferer; }},
      {{"--referer", "http://a/;auto"},
       TOptionParse::Taken,
       1,
       [](auto& o) { return o.Referer == "http://a/" && o.AutoReferer; }},
      {{"-e", ";auto"}, TOptionParse::Taken, 1, [](auto& o) { return o.Referer.empty() && o.AutoReferer; }},
      {{"-A", "agent/1"}, TOptionParse::Taken, 1, [](auto& o) { return o.UserAgent == "agent/1"; }},
      {{"-A", "a\r\nX: y"}, TOptionParse::Failed, 1, nullptr},
      {{"-H", "X-A: 1"},
       TOptionParse::Taken,
       1,
       [](auto& o) { return o.Headers == std::vector<std::string>{"X-A: 1"}; }},
      {{"-H", "X-A: 1\r\nX-B: 2"}, TOptionParse::Failed, 1, nullptr},
      {{"-H", "no colon"}, TOptionParse::Failed, 1, nullptr},
      {{"-H", "X A: 1"}, TOptionParse::Failed, 1, nullptr},
      {{"-H", "X-A: \x01"}, TOptionParse::Failed, 1, nullptr},
      {{"--header=X-A:"}, TOptionParse::Taken, 0, [](auto& o) { return o.Headers.back() == "X-A:"; }},
      {{"-b", "a=1; b=2"},
       TOptionParse::Taken,
       1,
       [](auto& o) { return o.Cookies == std::vector<std::string>{"a=1; b=2"}; }},
      // No "=": a cookie file, which must be readable.
      {{"-b", cookie_file},
       TOptionParse::Taken,
       1,
       [&](auto& o) { return o.Cookies == std::vector<std::string>{cookie_file}; }},
      {{"--cookie", (dir.Path() / "missing.txt").string()}, TOptionParse::Failed, 1, nullptr},
      {{"-b", dir.Str()}, TOptionParse::Failed, 1, nullptr},
      {{"-x", "127.0.0.1:3128"}, TOptionParse::Taken, 1, [](auto& o) { return o.Proxy == "127.0.0.1:3128"; }},
      {{"--proxy=http://127.0.0.1:3128/"}, TOptionParse::Taken, 0, [](auto& o) { return !o.Proxy.empty(); }},
      {{"-x", "socks5://127.0.0.1:1080"}, TOptionParse::Failed, 1, nullptr},
      {{"--noproxy", "*"}, TOptionParse::Taken, 1, [](auto& o) { return o.NoProxy == "*"; }},
      {{"--max-time", "1.5"}, TOptionParse::Taken, 1, [](auto& o) { return o.MaxTime == 1.5; }},
      {{"--connect-timeout", "-2"}, TOptionParse::Failed, 1, nullptr},
      {{"-o", "{n}/{name}"}, TOptionParse::Taken, 1, [](auto& o) { return o.Output == "{n}/{name}"; }},
      {{"--output=../{n}"}, TOptionParse::Failed, 0, nullptr},
      {{"-o", "/abs/{n}"}, TOptionParse::Failed, 1, nullptr},
      {{"-o", "{bogus}"}, TOptionParse::Failed, 1, nullptr},
      {{"--skip-existing"}, TOptionParse::Taken, 0, [](auto& o) { return o.SkipExisting; }},
      {{"--download-archive", "a.txt"},
       TOptionParse::Taken,
       1,
       [](auto& o) { return o.DownloadArchive == "a.txt"; }},
      {{"--download-archive="}, TOptionParse::Failed, 0, nullptr},
      {{"--from", "0"}, TOptionParse::Taken, 1, [](auto& o) { return o.From == 0; }},
      {{"--from", "-1"}, TOptionParse::Failed, 1, nullptr},
      {{"--width=3"}, TOptionParse::Taken, 0, [](auto& o) { return o.Width == 3; }},
      {{"--width", "0"}, TOptionParse::Failed, 1, nullptr},
      {{"--until-missing", "5"}, TOptionParse::Taken, 1, [](auto& o) { return o.UntilMissing == 5; }},
      {{"--until-missing", "x"}, TOptionParse::Failed, 1, nullptr},
      {{"--sniff"}, TOptionParse::Taken, 0, [](auto& o) { return o.Sniff; }},
      {{"-R"}, TOptionParse::Taken, 0, [](auto& o) { return o.RemoteTime; }},
      {{"--accept-type", "image/*, Video/MP4;q=1"},
       TOptionParse::Taken,
       1,
       [](auto& o) { return o.AcceptTypes == "image/*, Video/MP4;q=1"; }},
      {{"--accept-type", "image"}, TOptionParse::Failed, 1, nullptr},
      {{"--accept-type="}, TOptionParse::Failed, 0, nullptr},
      {{"--keep-alive"}, TOptionParse::Taken, 0, [](auto& o) { return o.KeepAlive; }},
      {{"--results", "r.jsonl"}, TOptionParse::Taken, 1, [](auto& o) { return o.Results == "r.jsonl"; }},
      {{"--max-filesize", "1000"}, TOptionParse::Taken, 1, [](auto& o) { return o.MaxFileSize == 1000; }},
      {{"--max-filesize=64k"}, TOptionParse::Taken, 0, [](auto& o) { return o.MaxFileSize == 65536; }},
      {{"--max-filesize", "10M"}, TOptionParse::Taken, 1, [](auto& o) { return o.MaxFileSize == 10 << 20; }},
      {{"--max-filesize", "3G"},
       TOptionParse::Taken,
       1,
       [](auto& o) { return o.MaxFileSize == int64_t{3} << 30; }},
      {{"--max-filesize", "5T"}, TOptionParse::Failed, 1, nullptr},
      {{"--max-filesize", "-1"}, TOptionParse::Failed, 1, nullptr},
      {{"--max-filesize", "k"}, TOptionParse::Failed, 1, nullptr},
      {{"--max-filesize", "9999999999G"}, TOptionParse::Failed, 1, nullptr},
      {{"-j", "16"}, TOptionParse::Taken, 1, [](auto& o) { return o.Jobs == 16; }},
      {{"--jobs=64"}, TOptionParse::Taken, 0, [](auto& o) { return o.Jobs == 64; }},
      {{"--jobs", "65"}, TOptionParse::Failed, 1, nullptr},
      {{"--jobs", "0"}, TOptionParse::Failed, 1, nullptr},
      {{"--per-host", "2"}, TOptionParse::Taken, 1, [](auto& o) { return o.PerHost == 2; }},
      {{"--per-host", "0"}, TOptionParse::Failed, 1, nullptr},
      {{"--per-host", "auto"},
       TOptionParse::Taken,
       1,
       [](auto& o) { return o.PerHostAuto && o.PerHost == 0; }},
      {{"--per-host=auto"}, TOptionParse::Taken, 0, [](auto& o) { return o.PerHostAuto; }},
      {{"--per-host", "Auto"}, TOptionParse::Failed, 1, nullptr},
      {{"--limit-rate", "100k"}, TOptionParse::Taken, 1, [](auto& o) { return o.LimitRate == 102400; }},
      {{"--limit-rate=2M"}, TOptionParse::Taken, 0, [](auto& o) { return o.LimitRate == 2 << 20; }},
      {{"--limit-rate", "fast"}, TOptionParse::Failed, 1, nullptr},
      {{"--wait", "1.5"}, TOptionParse::Taken, 1, [](auto& o) { return o.Wait == 1.5; }},
      {{"--wait", "-1"}, TOptionParse::Failed, 1, nullptr},
      {{"--random-wait"}, TOptionParse::Taken, 0, [](auto& o) { return o.RandomWait && o.Wait == 0; }},
      {{"--count"}, TOptionParse::NotAnOption, 0, nullptr},
      {{"pattern"}, TOptionParse::NotAnOption, 0, nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    TRunOptions o;
    std::string error;
    size_t i = 0;
    EXPECT_EQ(ParseRunOption(c.args, i, o, error), c.outcome);
    EXPECT_EQ(i, c.index_after);
    EXPECT_EQ(error.empty(), c.outcome != TOptionParse::Failed) << error;
    if (c.holds) {
      EXPECT_TRUE(c.holds(o));
    }
  }
}

// One argument read as the front ends' parser reads it: a bundle of short
// flags, a value attached, the next argument as the value of the bundle's
// last flag; a bundle with a flag of no run option fails, unless nothing of
// it was one.
TEST(RunOptions, OneArgumentMayBundleFlagsAndAttachAValue) {
  const struct {
    std::vector<std::string> args;
    TOptionParse outcome;
    size_t index_after;
    std::string error;
    std::function<bool(const TRunOptions&)> holds;
  } cases[] = {
      {{"-Lf", "x"},
       TOptionParse::Taken,
       0,
       "",
       [](auto& o) { return o.FollowRedirects && o.FailOnHttpError; }},
      {{"-j3"}, TOptionParse::Taken, 0, "", [](auto& o) { return o.Jobs == 3; }},
      {{"-Lj", "3"}, TOptionParse::Taken, 1, "", [](auto& o) { return o.FollowRedirects && o.Jobs == 3; }},
      {{"-L", "-f"}, TOptionParse::Taken, 0, "", [](auto& o) { return !o.FailOnHttpError; }},
      {{"-Lj"}, TOptionParse::Failed, 0, "--jobs needs a value", nullptr},
      {{"-Lz"}, TOptionParse::Failed, 0, "unknown option -z", nullptr},
      // An unknown flag inside the bundle, more after it: the index stays.
      {{"-Lzf", "x"}, TOptionParse::Failed, 0, "unknown option -z", nullptr},
      {{"--location=1"}, TOptionParse::Failed, 0, "--location takes no value", nullptr},
      {{"-zL"}, TOptionParse::NotAnOption, 0, "", nullptr},
      {{"--", "-L"}, TOptionParse::NotAnOption, 0, "", nullptr},
      {{"-"}, TOptionParse::NotAnOption, 0, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TRunOptions o;
    std::string error;
    size_t i = 0;
    EXPECT_EQ(ParseRunOption(c.args, i, o, error), c.outcome);
    EXPECT_EQ(i, c.index_after);
    EXPECT_EQ(error, c.error);
    if (c.holds) {
      EXPECT_TRUE(c.holds(o));
    }
  }
}

TEST(RunOptions, DefaultsAreThePlainRun) {
  const TRunOptions o;
  EXPECT_FALSE(o.FollowRedirects);
  EXPECT_FALSE(o.FailOnHttpError);
  EXPECT_FALSE(o.Retries.has_value());
  EXPECT_FALSE(o.ContinueAt);
  EXPECT_TRUE(o.Referer.empty());
  EXPECT_FALSE(o.UserAgent.has_value());
  EXPECT_TRUE(o.Headers.empty());
  EXPECT_TRUE(o.Cookies.empty());
  EXPECT_TRUE(o.Proxy.empty());
  EXPECT_EQ(o.MaxTime, 0);
  EXPECT_EQ(o.ConnectTimeout, 0);
  EXPECT_EQ(o.Output, TOutputName::kDefault);
  EXPECT_EQ(o.From, 1);
  EXPECT_EQ(o.Width, 0);
  EXPECT_EQ(o.UntilMissing, 0);
  EXPECT_EQ(o.Jobs, 1);
  EXPECT_EQ(o.PerHost, 0);
  EXPECT_FALSE(o.PerHostAuto);
  EXPECT_EQ(o.LimitRate, 0);
  EXPECT_EQ(o.Wait, 0);
  EXPECT_FALSE(o.RandomWait);
  EXPECT_EQ(o.MaxFileSize, 0);
  EXPECT_FALSE(o.RemoteTime);
  EXPECT_TRUE(o.AcceptTypes.empty());
}

// The flags as the usage text leads a row's entry with them: "  -j, --jobs N".
std::string FlagsOf(const TOptionRow& row) {
  std::string flags = row.Short ? std::string("  ") + row.Short + ", " : std::string(6, ' ');
  flags += row.Long;
  if (row.Value) flags += std::string(" ") + row.Value;
  return flags;
}

// The usage text's entries: a line that does not continue the one before
// (help from column 24) starts one.
std::vector<std::string> UsageEntries(const std::string& usage) {
  std::vector<std::string> entries;
  std::istringstream in(usage);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(std::string(24, ' ')) && !entries.empty())
      entries.back() += "\n" + line;
    else
      entries.push_back(line);
  }
  return entries;
}

TEST(RunOptionRows, UsageGivesEachRowOneEntryUnderItsFlagsInRowOrder) {
  const std::vector<TOptionRow>& rows = RunOptionRows();
  const std::string usage = RunOptionsUsage();
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back(), '\n');
  const std::vector<std::string> entries = UsageEntries(usage);
  ASSERT_EQ(entries.size(), rows.size()) << usage;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TOptionRow& row = rows[i];
    SCOPED_TRACE(row.Long);
    const std::string flags = FlagsOf(row);
    ASSERT_TRUE(entries[i].starts_with(flags + " ")) << entries[i];
    // The help starts at column 24, or two blanks past flags that reach it.
    const size_t help_at = flags.size() < 24 ? 24 : flags.size() + 2;
    ASSERT_GT(entries[i].size(), help_at);
    EXPECT_NE(entries[i][help_at], ' ') << entries[i];
    EXPECT_EQ(entries[i].find_last_not_of(' ', help_at - 1), flags.size() - 1) << entries[i];
    // Every placeholder is filled in, and each row's flag is named once.
    EXPECT_EQ(entries[i].find('$'), std::string::npos) << entries[i];
    EXPECT_EQ(usage.find(std::string(" ") + row.Long + " "), usage.rfind(std::string(" ") + row.Long + " "));
  }
}

TEST(RunOptionRows, UsageShowsTheBoundsAndDefaultsTheParserUses) {
  const TRunOptions plain;
  const struct {
    const char* flag;
    std::string shown;
  } cases[] = {
      {"--jobs", "(default " + std::to_string(plain.Jobs) + ", at most " + std::to_string(kMaxJobs) + ")"},
      {"--max-redirs", "(default " + std::to_string(plain.MaxRedirects) + ")"},
      {"--from", "(default " + std::to_string(plain.From) + ";"},
      {"--output", "(default " + std::string(TOutputName::kDefault) + ";"},
  };
  const std::vector<std::string> entries = UsageEntries(RunOptionsUsage());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) {
      return e.find(std::string(c.flag) + " ") != std::string::npos;
    });
    ASSERT_NE(entry, entries.end());
    EXPECT_THAT(*entry, ::testing::HasSubstr(c.shown));
  }
}

// Every row is the parser's: its flags are taken, a missing value or a bad
// one is refused in words that start with its flag, and a count takes just
// the numbers between its bounds.
TEST(RunOptionRows, EveryRowIsParsedAndItsErrorsNameItsFlag) {
  for (const TOptionRow& row : RunOptionRows()) {
    SCOPED_TRACE(row.Long);
    const bool takes_value = row.Kind != TValueKind::Switch;
    EXPECT_EQ(takes_value, row.Value != nullptr);
    std::vector<std::string> names = {row.Long};
    if (row.Short) names.push_back(row.Short);
    for (const std::string& name : names) {
      TRunOptions o;
      std::string error;
      size_t i = 0;
      const std::vector<std::string> alone = {name};
      EXPECT_EQ(ParseRunOption(alone, i, o, error), takes_value ? TOptionParse::Failed : TOptionParse::Taken);
      EXPECT_EQ(error, takes_value ? std::string(row.Long) + " needs a value" : "");
    }
    if (!takes_value) continue;
    // A value the row's kind refuses (a host list takes any; a template
    // or a file name may hold a line break, but not be empty).
    const bool named = row.Kind == TValueKind::FileName || std::string(row.Long) == "--output";
    const std::string bad = row.Kind == TValueKind::Text && !named ? "a\nb" : named ? "" : "x";
    if (std::string(row.Long) != "--noproxy") {
      TRunOptions o;
      std::string error;
      size_t i = 0;
      EXPECT_EQ(ParseRunOption({row.Long, bad}, i, o, error), TOptionParse::Failed);
      EXPECT_TRUE(error.starts_with(row.Long)) << error;
      EXPECT_GT(error.size(), std::string(row.Long).size()) << error;
    }
    if (row.Kind != TValueKind::Count) continue;
    const std::string refused = std::string(row.Long) + " needs a number from " + std::to_string(row.Min) +
                                (row.Max < INT32_MAX ? " to " + std::to_string(row.Max) : "");
    for (int64_t n : {row.Min - 1, row.Min, row.Max, row.Max + 1}) {
      TRunOptions o;
      std::string error;
      size_t i = 0;
      const bool inside = n >= row.Min && n <= row.Max;
      EXPECT_EQ(ParseRunOption({row.Long + std::string("=") + std::to_string(n)}, i, o, error),
                inside ? TOptionParse::Taken : TOptionParse::Failed)
          << n;
      EXPECT_EQ(error, inside ? "" : refused) << n;
    }
  }
}

// The texts that are parsed or read keep what they gave, set with them.
TEST(RunOptions, ParsedValuesComeWithTheirText) {
  const TOutputOption output("{n}/{name}");
  ASSERT_TRUE(output.Name().has_value());
  EXPECT_TRUE(output.Name()->Uses(TNameField::Name));
  EXPECT_TRUE(output.Error().empty());
  const TOutputOption leaving("../{n}");
  EXPECT_FALSE(leaving.Name().has_value());
  EXPECT_THAT(leaving.Error(), ::testing::HasSubstr(".."));
  ASSERT_TRUE(TOutputOption().Name().has_value());
  EXPECT_TRUE(TOutputOption().Name()->Uses(TNameField::Stamp));

  const struct {
    std::string text;
    std::string want;  // "HOST:PORT", or "" for none
  } proxies[] = {
      {"127.0.0.1:3128", "127.0.0.1:3128"}, {"http://[::1]/", "::1:1080"}, {":3128", ""}, {"", ""}};
  for (const auto& p : proxies) {
    SCOPED_TRACE(p.text);
    const TProxyOption proxy(p.text);
    EXPECT_EQ(proxy.Text(), p.text);
    const auto& settings = proxy.Settings();
    EXPECT_EQ(settings ? settings->Host + ":" + std::to_string(settings->Port) : "", p.want);
  }

  const test::TempDir dir;
  const std::string file = dir.Write("c.txt", "h.test\tFALSE\t/\tFALSE\t0\tf\t2\n").string();
  const std::string gone = (dir.Path() / "gone.txt").string();
  const TCookieOptions cookies = {"a=1", gone, file};
  EXPECT_TRUE(cookies == std::vector<std::string>({"a=1", gone, file}));
  EXPECT_THAT(cookies.Error(), ::testing::HasSubstr("gone.txt"));
  std::vector<std::string> names;
  for (const TGivenCookie& c : cookies.Given()) names.push_back(c.Name + "=" + c.Value);
  EXPECT_EQ(names, (std::vector<std::string>{"a=1", "f=2"}));
}

// A cookie file is read when the option is read, once: runs after it (the
// window's, several for one command line) send what it held then, also
// when it is gone.
TEST(RunOptions, CookieFileIsReadWhenGivenAndEveryRunSendsWhatItHeldThen) {
  test::CodePageGuard cp{"UTF-8"};
  test::LoopbackServer server;
  const test::TempDir dir;
  const std::string file = dir.Write("c.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tf\t2\n").string();
  TRunOptions options;
  std::string error;
  const std::vector<std::string> args = {"-b", file, "-o", "{n}-{stamp}{ext}"};
  for (size_t i = 0; i < args.size(); ++i)
    ASSERT_EQ(ParseRunOption(args, i, options, error), TOptionParse::Taken);
  std::filesystem::remove(file);
  test::RecordingView view;
  view.folder = dir.Str();
  view.pattern = server.Url("/g/(*)");
  view.count = "1";
  TBatchRun run(view);
  run.FOptions = options;
  for (int i = 0; i < 2; ++i) {
    server.Play(test::Script().Send(test::HttpOk("A", {"Content-Type: image/png"})));
    run.Click();
    EXPECT_EQ(run.LastEnd(), TBatchRun::TEnd::Completed);
  }
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& request : requests)
    EXPECT_THAT(request, ::testing::HasSubstr("\r\nCookie: f=2\r\n"));
  // The template parsed with them names both runs' files.
  const std::vector<std::string> files = test::FileNames(dir.Path());
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& name : files) EXPECT_TRUE(name.starts_with("1-") && name.ends_with(".png")) << name;
}

TEST(RunOptions, SkipExistingRefusesAStampInTheNameAndPointsToTheArchive) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"P{stamp}{ext}", false}, {"{n}-{stamp}", false}, {"{n}{ext}", true}, {"{{stamp}}{n}", true}};
  for (const auto& [output, ok] : cases) {
    SCOPED_TRACE(output);
    TRunOptions o;
    o.Output = output;
    std::string error;
    EXPECT_TRUE(CheckRunOptions(o, error));
    o.SkipExisting = true;
    EXPECT_EQ(CheckRunOptions(o, error), ok);
    if (!ok) {
      EXPECT_THAT(error, ::testing::HasSubstr("--download-archive"));
    }
  }
}

}  // namespace
}  // namespace pixreel
