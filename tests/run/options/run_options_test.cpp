#include "app/run/options/run_options.h"
#include "app/frontend/command_line.h"
#include "app/frontend/usage_layout.h"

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

// The first argument of Args, and its value, read as the front ends read a
// command line over the run's rows (ParseFlags, stopping past the first).
struct FirstRead {
  TFlagsParse parse = TFlagsParse::Parsed;
  size_t index_after = 0;  // the last argument it read: the first, or its value
  std::vector<std::string> operands;
  std::string error;
};

FirstRead ReadFirst(const std::vector<std::string>& args, TRunOptions& o) {
  FirstRead read;
  size_t used = 0;
  read.parse = ParseFlags(args, BindFlags(RunOptionRows(), o), read.operands, read.error, &used);
  read.index_after = used - 1;
  return read;
}

// The whole of Args over the run's rows.
TFlagsParse ReadAll(const std::vector<std::string>& args, TRunOptions& o, std::string& error) {
  std::vector<std::string> operands;
  const TFlagsParse parse = ParseFlags(args, BindFlags(RunOptionRows(), o), operands, error);
  EXPECT_TRUE(operands.empty()) << operands.front();
  return parse;
}

struct ParseCase {
  std::vector<std::string> args;
  TFlagsParse outcome;
  size_t index_after;  // the last argument read
  std::function<bool(const TRunOptions&)> holds;
  std::vector<std::string> operands = {};
};

TEST(RunOptions, EachOptionSetsItsFieldAndBadValuesAreRefused) {
  const test::TempDir dir;
  const std::string cookie_file =
      dir.Write("cookies.txt", "example.com\tFALSE\t/\tFALSE\t0\ta\t1\n").string();
  const std::vector<ParseCase> cases = {
      {{"-L"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.FollowRedirects; }},
      {{"--max-redirs", "3"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.MaxRedirects == 3; }},
      {{"--max-redirs=x"}, TFlagsParse::Failed, 0, nullptr},
      {{"-f"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.FailOnHttpError; }},
      {{"--retry=5"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.Retries == 5; }},
      {{"--retry", "-1"}, TFlagsParse::Failed, 1, nullptr},
      {{"--retry"}, TFlagsParse::Failed, 0, nullptr},
      {{"--retry-max-time", "2.5"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.RetryMaxTime == 2.5; }},
      {{"-C", "-"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.ContinueAt; }},
      {{"-C", "100"}, TFlagsParse::Failed, 1, nullptr},
      {{"-e", "http://a/"},
       TFlagsParse::Parsed,
       1,
       [](auto& o) { return o.Referer == "http://a/" && !o.AutoReferer; }},
      {{"--referer", "http://a/;auto"},
       TFlagsParse::Parsed,
       1,
       [](auto& o) { return o.Referer == "http://a/" && o.AutoReferer; }},
      {{"-e", ";auto"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.Referer.empty() && o.AutoReferer; }},
      {{"-A", "agent/1"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.UserAgent == "agent/1"; }},
      {{"-A", "a\r\nX: y"}, TFlagsParse::Failed, 1, nullptr},
      {{"-H", "X-A: 1"},
       TFlagsParse::Parsed,
       1,
       [](auto& o) { return o.Headers == std::vector<std::string>{"X-A: 1"}; }},
      {{"-H", "X-A: 1\r\nX-B: 2"}, TFlagsParse::Failed, 1, nullptr},
      {{"-H", "no colon"}, TFlagsParse::Failed, 1, nullptr},
      {{"-H", "X A: 1"}, TFlagsParse::Failed, 1, nullptr},
      {{"-H", "X-A: \x01"}, TFlagsParse::Failed, 1, nullptr},
      {{"--header=X-A:"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.Headers.back() == "X-A:"; }},
      {{"-b", "a=1; b=2"},
       TFlagsParse::Parsed,
       1,
       [](auto& o) { return o.Cookies == std::vector<std::string>{"a=1; b=2"}; }},
      // No "=": a cookie file, which must be readable.
      {{"-b", cookie_file},
       TFlagsParse::Parsed,
       1,
       [&](auto& o) { return o.Cookies == std::vector<std::string>{cookie_file}; }},
      {{"--cookie", (dir.Path() / "missing.txt").string()}, TFlagsParse::Failed, 1, nullptr},
      {{"-b", dir.Str()}, TFlagsParse::Failed, 1, nullptr},
      {{"-x", "127.0.0.1:3128"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.Proxy == "127.0.0.1:3128"; }},
      {{"--proxy=http://127.0.0.1:3128/"}, TFlagsParse::Parsed, 0, [](auto& o) { return !o.Proxy.empty(); }},
      {{"-x", "socks5://127.0.0.1:1080"}, TFlagsParse::Failed, 1, nullptr},
      {{"--noproxy", "*"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.NoProxy == "*"; }},
      {{"--max-time", "1.5"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.MaxTime == 1.5; }},
      {{"--connect-timeout", "-2"}, TFlagsParse::Failed, 1, nullptr},
      {{"-o", "{n}/{name}"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.Output == "{n}/{name}"; }},
      {{"--output=../{n}"}, TFlagsParse::Failed, 0, nullptr},
      {{"-o", "/abs/{n}"}, TFlagsParse::Failed, 1, nullptr},
      {{"-o", "{bogus}"}, TFlagsParse::Failed, 1, nullptr},
      {{"--skip-existing"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.SkipExisting; }},
      {{"--download-archive", "a.txt"},
       TFlagsParse::Parsed,
       1,
       [](auto& o) { return o.DownloadArchive == "a.txt"; }},
      {{"--download-archive="}, TFlagsParse::Failed, 0, nullptr},
      {{"--from", "0"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.From == 0; }},
      {{"--from", "-1"}, TFlagsParse::Failed, 1, nullptr},
      {{"--width=3"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.Width == 3; }},
      {{"--width", "0"}, TFlagsParse::Failed, 1, nullptr},
      {{"--until-missing", "5"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.UntilMissing == 5; }},
      {{"--until-missing", "x"}, TFlagsParse::Failed, 1, nullptr},
      {{"--sniff"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.Sniff; }},
      {{"-R"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.RemoteTime; }},
      {{"--accept-type", "image/*, Video/MP4;q=1"},
       TFlagsParse::Parsed,
       1,
       [](auto& o) { return o.AcceptTypes == "image/*, Video/MP4;q=1"; }},
      {{"--accept-type", "image"}, TFlagsParse::Failed, 1, nullptr},
      {{"--accept-type="}, TFlagsParse::Failed, 0, nullptr},
      {{"--keep-alive"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.KeepAlive; }},
      {{"--http2"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.Http2 && !o.KeepAlive; }},
      {{"--results", "r.jsonl"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.Results == "r.jsonl"; }},
      {{"--max-filesize", "1000"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.MaxFileSize == 1000; }},
      {{"--max-filesize=64k"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.MaxFileSize == 65536; }},
      {{"--max-filesize", "10M"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.MaxFileSize == 10 << 20; }},
      {{"--max-filesize", "3G"},
       TFlagsParse::Parsed,
       1,
       [](auto& o) { return o.MaxFileSize == int64_t{3} << 30; }},
      {{"--max-filesize", "5T"}, TFlagsParse::Failed, 1, nullptr},
      {{"--max-filesize", "-1"}, TFlagsParse::Failed, 1, nullptr},
      {{"--max-filesize", "k"}, TFlagsParse::Failed, 1, nullptr},
      {{"--max-filesize", "9999999999G"}, TFlagsParse::Failed, 1, nullptr},
      {{"-j", "16"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.Jobs == 16; }},
      {{"--jobs=64"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.Jobs == 64; }},
      {{"--jobs", "65"}, TFlagsParse::Failed, 1, nullptr},
      {{"--jobs", "0"}, TFlagsParse::Failed, 1, nullptr},
      {{"--per-host", "2"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.PerHost == 2; }},
      {{"--per-host", "0"}, TFlagsParse::Failed, 1, nullptr},
      {{"--per-host", "auto"},
       TFlagsParse::Parsed,
       1,
       [](auto& o) { return o.PerHostAuto && o.PerHost == 0; }},
      {{"--per-host=auto"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.PerHostAuto; }},
      {{"--per-host", "Auto"}, TFlagsParse::Failed, 1, nullptr},
      {{"--limit-rate", "100k"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.LimitRate == 102400; }},
      {{"--limit-rate=2M"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.LimitRate == 2 << 20; }},
      {{"--limit-rate", "fast"}, TFlagsParse::Failed, 1, nullptr},
      {{"--wait", "1.5"}, TFlagsParse::Parsed, 1, [](auto& o) { return o.Wait == 1.5; }},
      {{"--wait", "-1"}, TFlagsParse::Failed, 1, nullptr},
      {{"--random-wait"}, TFlagsParse::Parsed, 0, [](auto& o) { return o.RandomWait && o.Wait == 0; }},
      {{"--count"}, TFlagsParse::Unknown, 0, nullptr},
      {{"pattern"}, TFlagsParse::Parsed, 0, nullptr, {"pattern"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    TRunOptions o;
    const FirstRead read = ReadFirst(c.args, o);
    EXPECT_EQ(read.parse, c.outcome);
    EXPECT_EQ(read.index_after, c.index_after);
    EXPECT_EQ(read.operands, c.operands);
    EXPECT_EQ(read.error.empty(), c.outcome == TFlagsParse::Parsed) << read.error;
    if (c.holds) {
      EXPECT_TRUE(c.holds(o));
    }
  }
}

// One argument read as the front ends' parser reads it: a bundle of short
// flags, a value attached, the next argument as the value of the bundle's
// last flag; a flag of no row in a bundle is unknown.
TEST(RunOptions, OneArgumentMayBundleFlagsAndAttachAValue) {
  const struct {
    std::vector<std::string> args;
    TFlagsParse outcome;
    size_t index_after;
    std::string error;
    std::function<bool(const TRunOptions&)> holds;
    std::vector<std::string> operands = {};
  } cases[] = {
      {{"-Lf", "x"},
       TFlagsParse::Parsed,
       0,
       "",
       [](auto& o) { return o.FollowRedirects && o.FailOnHttpError; }},
      {{"-j3"}, TFlagsParse::Parsed, 0, "", [](auto& o) { return o.Jobs == 3; }},
      {{"-Lj", "3"}, TFlagsParse::Parsed, 1, "", [](auto& o) { return o.FollowRedirects && o.Jobs == 3; }},
      {{"-L", "-f"}, TFlagsParse::Parsed, 0, "", [](auto& o) { return !o.FailOnHttpError; }},
      {{"-Lj"}, TFlagsParse::Failed, 0, "--jobs needs a value", nullptr},
      {{"-Lz"}, TFlagsParse::Unknown, 0, "unknown option -z", nullptr},
      // An unknown flag inside the bundle, more after it: the index stays.
      {{"-Lzf", "x"}, TFlagsParse::Unknown, 0, "unknown option -z", nullptr},
      {{"--location=1"}, TFlagsParse::Failed, 0, "--location takes no value", nullptr},
      {{"-zL"}, TFlagsParse::Unknown, 0, "unknown option -z", nullptr},
      {{"--", "-L"}, TFlagsParse::Parsed, 0, "", nullptr, {"-L"}},
      {{"-"}, TFlagsParse::Parsed, 0, "", nullptr, {"-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TRunOptions o;
    const FirstRead read = ReadFirst(c.args, o);
    EXPECT_EQ(read.parse, c.outcome);
    EXPECT_EQ(read.index_after, c.index_after);
    EXPECT_EQ(read.operands, c.operands);
    EXPECT_EQ(read.error, c.error);
    if (c.holds) {
      EXPECT_TRUE(c.holds(o));
    }
  }
}

// Retries and UserAgent are optionals, so not giving the option can be told from giving it as 0 or
// as an empty text. Width and PerHost need no optional: the parser refuses 0 for both, so a 0
// there means that no number was given.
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
  // Without a short flag six blanks are used, the width of "  -j, ", so the long names line up.
  std::string flags = row.Short ? std::string("  ") + row.Short + ", " : std::string(6, ' ');
  flags += row.Long;
  // Value is null for a switch, which the parser test below checks, and then the flags end with
  // the name.
  if (row.Value) flags += std::string(" ") + row.Value;
  return flags;
}

// The usage text's entries: a line that does not continue the one before
// (help from column 24) starts one.
std::vector<std::string> UsageEntries(const std::string& usage) {
  std::vector<std::string> entries;
  std::istringstream in(usage);
  // The final line break of the text yields no extra empty line, so the number of entries can be
  // compared with the number of rows.
  for (std::string line; std::getline(in, line);) {
    // The first line starts an entry even if it is indented, as back() must not be called on an
    // empty vector. Flags that run past column 24 also start one, since only leading blanks count.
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
  // Has to hold before the loop uses a row's index on entries. Help indented by fewer than 24
  // blanks would show up here as an entry too many.
  ASSERT_EQ(entries.size(), rows.size()) << usage;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TOptionRow& row = rows[i];
    SCOPED_TRACE(row.Long);
    const std::string flags = FlagsOf(row);
    // The added blank makes the flags end here, so a longer name that merely begins with them does
    // not pass.
    ASSERT_TRUE(entries[i].starts_with(flags + " ")) << entries[i];
    // The help starts at column 24, or two blanks past flags that reach it.
    const size_t help_at = flags.size() < 24 ? 24 : flags.size() + 2;
    // Guards the index used next. With "  -j, --jobs N", 14 characters, help_at is 24; flags of 30
    // characters would give 32.
    ASSERT_GT(entries[i].size(), help_at);
    EXPECT_NE(entries[i][help_at], ' ') << entries[i];
    // Looking back from the column before the help, the last character that is not a blank must be
    // the end of the flags. For "  -j, --jobs N" that is index 13, with blanks from 14 to 23.
    EXPECT_EQ(entries[i].find_last_not_of(' ', help_at - 1), flags.size() - 1) << entries[i];
    // Every placeholder is filled in, and each row's flag is named once.
    EXPECT_EQ(entries[i].find('$'), std::string::npos) << entries[i];
    // The first and the last place are equal only if the name stands once between blanks. Both
    // would also be equal if it were not found at all, but the starts_with check above rules that
    // out.
    EXPECT_EQ(usage.find(std::string(" ") + row.Long + " "), usage.rfind(std::string(" ") + row.Long + " "));
  }
}

TEST(RunOptionRows, UsageShowsTheBoundsAndDefaultsTheParserUses) {
  // The expected texts are built from these defaults and from kMaxJobs, so changing a value needs
  // no change here, only a usage text that follows it.
  const TRunOptions plain;
  const struct {
    const char* flag;
    // Each text ends in ")" or ";", so a number is compared whole: "(default 1;" does not match
    // "(default 10;".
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
    // Stops the test before the end iterator would be dereferenced below.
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
      EXPECT_EQ(ReadAll({name}, o, error), takes_value ? TFlagsParse::Failed : TFlagsParse::Parsed);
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
      EXPECT_EQ(ReadAll({row.Long, bad}, o, error), TFlagsParse::Failed);
      EXPECT_TRUE(error.starts_with(row.Long)) << error;
      EXPECT_GT(error.size(), std::string(row.Long).size()) << error;
    }
    if (row.Kind != TValueKind::Count) continue;
    const std::string refused = std::string(row.Long) + " needs a number from " + std::to_string(row.Min) +
                                (row.Max < INT32_MAX ? " to " + std::to_string(row.Max) : "");
    for (int64_t n : {row.Min - 1, row.Min, row.Max, row.Max + 1}) {
      TRunOptions o;
      std::string error;
      const bool inside = n >= row.Min && n <= row.Max;
      EXPECT_EQ(ReadAll({row.Long + std::string("=") + std::to_string(n)}, o, error),
                inside ? TFlagsParse::Parsed : TFlagsParse::Failed)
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
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", gone, file}));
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
  ASSERT_EQ(ReadAll({"-b", file, "-o", "{n}-{stamp}{ext}"}, options, error), TFlagsParse::Parsed) << error;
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

// A stamp differs from run to run, so a name that holds one would not be found again as an
// existing file. Doubled braces are literal text: "{{stamp}}{n}" writes the word in braces, uses
// no stamp and is accepted.
TEST(RunOptions, SkipExistingRefusesAStampInTheNameAndPointsToTheArchive) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"P{stamp}{ext}", false}, {"{n}-{stamp}", false}, {"{n}{ext}", true}, {"{{stamp}}{n}", true}};
  for (const auto& [output, ok] : cases) {
    SCOPED_TRACE(output);
    TRunOptions o;
    o.Output = output;
    std::string error;
    // Without SkipExisting each of the templates passes, so a refusal below comes from the two
    // options together and not from the template.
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
