#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/cli/cli_options.h"
#include "app/cli/progress_line.h"
#include "app/frontend/environment_rows.h"
#include "app/frontend/usage_layout.h"
#include "app/run/options/run_options.h"
#include "app/run/output/part_file.h"
#include "cli/cli_runner.h"
#include "engine/http/given_cookies.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/run_scenarios.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using test::FileNames;
using test::HttpOk;
using test::HttpResponse;
using test::kHyphens;
using test::LoopbackServer;
using test::Outcome;
using test::RunCli;
using test::Script;
using test::TempDir;
using test::UserErrorText;

// The peak resident set of a running process in KiB (VmHWM), or -1.
long PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Whether pixreel-cli has said that it took a first Ctrl-C.
bool TookTheFirstCtrlC(const Outcome& so_far) {
  return so_far.err.find(test::kStoppingLine) != std::string::npos;
}

// Bytes of the largest file the process holds open in Folder, or -1; a
// file without a name shows there as "#inode (deleted)".
struct OpenFile {
  long long size = -1;
  std::string name;
};
OpenFile LargestOpenFileIn(pid_t pid, const std::string& folder) {
  OpenFile best;
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto& e : std::filesystem::directory_iterator(fds, ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    struct stat st {};
    if (ec || !target.starts_with(folder + "/") || stat(e.path().c_str(), &st) != 0) continue;
    if (st.st_size > best.size) best = {static_cast<long long>(st.st_size), target.substr(folder.size() + 1)};
  }
  return best;
}

// What pixreel-cli writes to a terminal of Columns on its standard error,
// run with Args, standard output going nowhere; Env's NAME=VALUE entries
// replace or add to the test's environment.
std::string StderrOnATerminal(const std::vector<std::string>& Args, unsigned short Columns = 80,
                              const std::vector<std::string>& Env = {}) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = Columns;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  std::vector<std::string> args{PIXREEL_CLI_PATH};
  args.insert(args.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = Env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(Env.begin(), Env.end(), [&](const std::string& x) {
          return entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        }))
      env.emplace_back(entry);
  }
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(slave, 2);
    execve(PIXREEL_CLI_PATH, argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  std::string tty;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      continue;
    }
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    tty.append(buf, static_cast<size_t>(n));
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);
  return tty;
}

class CliTest : public ::testing::Test {
 protected:
  LoopbackServer server_;
  TempDir dir_;
};

TEST_F(CliTest, PrintsTheMemoLinesOfARunWithOneRetry) {
  const test::RunScenario s = test::PlayTwoUrlsWithOneShortBody(server_);
  Outcome o = RunCli({"--count", s.count, s.pattern}, dir_.Str());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.OutLines(), s.memo);
  // Not a terminal: no status texts, only the summary line.
  EXPECT_EQ(o.err, "2 URLs: 2 saved, 0 skipped, 0 failed\n");
  auto files = FileNames(dir_.Path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].ends_with(".gif") || files[1].ends_with(".gif"));
  EXPECT_TRUE(files[0].ends_with(".png") || files[1].ends_with(".png"));
}

// A failed URL gets one line on standard error; the memo stays on standard
// output as it is.
TEST_F(CliTest, EachFailedUrlGetsOneLineOnStandardError) {
  server_.Play(Script().Send(
      HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 4", "Content-Type: text/html"}, "gone")));
  server_.Play(Script().Close());  // no response at all
  server_.Play(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  const std::string pattern = server_.Url("/g/(*).png");
  Outcome o = RunCli({"-f", "--count", "3", pattern}, dir_.Str());
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(o.err, "1: " + server_.Url("/g/1.png") + ": HTTP 404\n2: " + server_.Url("/g/2.png") +
                       ": no response\n3 URLs: 1 saved, 0 skipped, 2 failed (numbers 1, 2)\n");
  EXPECT_EQ(o.OutLines(),
            (std::vector<std::string>{"[1/3] " + server_.Url("/g/1.png"), "ContentType: text/html",
                                      "] HTTP 404", "[2/3] " + server_.Url("/g/2.png"),
                                      "ContentType: ", "] Size=0", "[3/3] " + server_.Url("/g/3.png"),
                                      "ContentType: image/png", "] Done.", kHyphens, "] OK. "}));
  EXPECT_EQ(FileNames(dir_.Path()).size(), 1u);
}

TEST_F(CliTest, MemoAndFailureLinesKeepTheirOrderInOneFile) {
  // Standard output and error sent to one pipe: memo lines gathered for
  // one write still come before the failure line and the summary after
  // them.
  server_.Play(Script().Send(
      HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 4", "Content-Type: text/html"}, "gone")));
  server_.Play(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  const std::string pattern = server_.Url("/g/(*).png");
  Outcome o = test::RunProgram(
      "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", PIXREEL_CLI_PATH, "-f", "--count", "2", pattern},
      dir_.Str(), nullptr);
  EXPECT_EQ(o.status, 3) << o.out;
  EXPECT_EQ(o.OutLines(), (std::vector<std::string>{
                              "[1/2] " + server_.Url("/g/1.png"), "ContentType: text/html", "] HTTP 404",
                              "1: " + server_.Url("/g/1.png") + ": HTTP 404",
                              "[2/2] " + server_.Url("/g/2.png"), "ContentType: image/png", "] Done.",
                              kHyphens, "] OK. ", "2 URLs: 1 saved, 0 skipped, 1 failed (numbers 1)"}));
}

TEST_F(CliTest, PadNamesTheUrlsAndDirIsCreated) {
  server_.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/jpeg"})));
  const std::string folder = dir_.Str() + "/new/folder";
  Outcome o = RunCli({"--pad", "--count", "10", "--dir", folder, server_.Url("/p/(*).jpg")}, dir_.Str());
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_FALSE(o.OutLines().empty());
  EXPECT_EQ(o.OutLines()[0], "[1/10] " + server_.Url("/p/01.jpg"));
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_TRUE(requests.front().starts_with("GET /p/01.jpg HTTP/1.1\r\n"));
  EXPECT_TRUE(requests.back().starts_with("GET /p/10.jpg HTTP/1.1\r\n"));
  EXPECT_THAT(requests.front(),
              HasSubstr("User-Agent: Opera/9.80 (Windows NT 5.1; U; zh-cn) Presto/2.5.24 Version/10.54\r\n"));
  EXPECT_EQ(FileNames(folder).size(), 10u);
}

TEST_F(CliTest, FolderThatCannotBeWrittenExitsWithOne) {
  const test::UnsavableRun s = test::PlaySaveThatCannotBeMade(server_, dir_);
  Outcome o = RunCli({"--count", s.count, "--dir", s.folder, s.pattern}, dir_.Str());
  EXPECT_EQ(o.status, 1);
  // Refused before the first request.
  EXPECT_EQ(o.err, "Cannot create a file in folder \"" + s.folder + "\". " + UserErrorText(ENOTDIR) + "\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(CliTest, FolderNamedInUtf8IsUsedAsItIsUnderAnotherCodePage) {
  // argv is UTF-8 whatever the code page: the folder is used byte for byte,
  // and the pattern and the messages read as the user typed them.
  const std::vector<std::string> gbk{"PIXREEL_CODEPAGE=GBK"};
  server_.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  Outcome o = RunCli({"--count", "1", "--dir", "中文", server_.Url("/图(*)")}, dir_.Str(), nullptr, gbk);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(FileNames(dir_.Path()), std::vector<std::string>{"中文"});
  EXPECT_EQ(FileNames(dir_.Path() / "中文").size(), 1u);
  ASSERT_FALSE(o.OutLines().empty());
  EXPECT_EQ(o.OutLines()[0], "[1/1] " + server_.Url("/图1"));

  dir_.Write("file", "x");
  o = RunCli({"--count", "1", "--dir", "file/中文", server_.Url("/(*)")}, dir_.Str(), nullptr, gbk);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Cannot create a file in folder \"file/中文\"")) << o.err;
}

// Names are file-system bytes whatever the code page: a name from the URL
// is written in UTF-8 and the results file names the file on disk; bytes
// given percent-encoded are taken as they are.
TEST_F(CliTest, NamesFromTheUrlAreUtf8UnderAnotherCodePage) {
  struct Case {
    const char* path;  // of the URL
    const char* file;
  };
  const Case cases[] = {
      {"/图(*).png", "图1.png"},
      {"/%E5%9B%BE(*).png", "图1.png"},
      {"/plain(*).png", "plain1.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir out;
    LoopbackServer server;
    server.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
    Outcome o = RunCli({"--count", "1", "-o", "{name}", "--results", "results.jsonl", server.Url(c.path)},
                       out.Str(), nullptr, {"PIXREEL_CODEPAGE=GBK"});
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> files{c.file, "results.jsonl"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FileNames(out.Path()), files);
    const std::string results = test::ReadFile(out.Path() / "results.jsonl");
    EXPECT_THAT(results, HasSubstr(std::string("\"file\":\"") + c.file + "\"")) << results;
  }
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  const std::vector<std::vector<std::string>> bad = {
      {}, {"--count"}, {"--bogus", "x"}, {"-i", "no-such-list"}, {"--jobs", "65", "p"}};
  for (const auto& args : bad) {
    Outcome o = RunCli(args, dir_.Str());
    EXPECT_EQ(o.status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_THAT(o.err, HasSubstr("\nTry 'pixreel-cli -h' for the flags.\n"));
    EXPECT_EQ(o.out, "");
  }
  Outcome help = RunCli({"--help"}, dir_.Str());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(
      help.out.starts_with("Usage: pixreel-cli [--count N] [--pad] [--dir FOLDER] [--log] PATTERN...\n"));
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// -h lists every run option from its row, in the rows' order.
TEST_F(CliTest, HelpListsEveryRunOptionRowInOrder) {
  const Outcome help = RunCli({"-h"}, dir_.Str());
  ASSERT_EQ(help.status, 0);
  size_t at = 0;
  for (const TOptionRow& row : RunOptionRows()) {
    const size_t found = help.out.find("\n" + UsageEntry(row), at);
    EXPECT_NE(found, std::string::npos) << row.Long;
    if (found != std::string::npos) at = found + 1;
  }
}

TEST_F(CliTest, InterruptDuringUrlThreeEndsAfterIt) {
  const test::RunScenario s = test::PlayTenUrlsWithAPauseAtThree(server_, 500);
  bool sent = false;
  Outcome o = RunCli({"--count", s.count, s.pattern}, dir_.Str(), [&](pid_t pid) {
    if (!sent && server_.ConnectionCount() >= 3) {
      sent = true;
      kill(pid, SIGINT);
    }
  });
  EXPECT_TRUE(sent);
  EXPECT_EQ(o.status, 4) << o.err;
  EXPECT_EQ(server_.ConnectionCount(), 3u);
  EXPECT_EQ(test::LastLines(o.OutLines(), s.memo.size()), s.memo);
  EXPECT_EQ(FileNames(dir_.Path()).size(), s.saved.size());
}

TEST_F(CliTest, LargestCountStartsAtOnceInLittleMemoryAndCtrlCEndsIt) {
  // Every fetch gets an empty answer: the run goes on until the Ctrl-C.
  long peak_kib = -1;
  Outcome o = RunCli({"--count", "$7FFFFFFF", server_.Url("/(*)")}, dir_.Str(), [&](pid_t pid) {
    if (peak_kib < 0 && server_.ConnectionCount() >= 3) {
      peak_kib = PeakRssKiB(pid);
      kill(pid, SIGINT);
    }
  });
  ASSERT_GT(peak_kib, 0) << o.err;
  // 2^31 URLs made up front would take tens of GiB; sanitizer builds stay
  // well below this bound too.
  EXPECT_LT(peak_kib, 256 * 1024);
  EXPECT_EQ(o.status, 4) << o.err;
  auto lines = o.OutLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "[1/2147483647] " + server_.Url("/1"));
  EXPECT_EQ(lines[lines.size() - 2], kHyphens);
  EXPECT_EQ(lines.back(), "] OK. ");
}

TEST_F(CliTest, SecondInterruptEndsAtOnce) {
  // The fetch under way would take 20 s; two Ctrl-C do not wait for it.
  server_.Play(Script().Pause(20000).Send(HttpOk("late")));
  int sent = 0;
  // Two signals sent back to back may merge into one pending signal: the
  // second goes once the child has told the first.
  auto interrupt = [&](pid_t pid, const Outcome& so_far) {
    const bool next = sent == 0 ? server_.WaitForRequests(1, 0) : sent == 1 && TookTheFirstCtrlC(so_far);
    if (next) {
      kill(pid, SIGINT);
      ++sent;
    }
  };
  Outcome o =
      test::RunProgram(PIXREEL_CLI_PATH, {"--count", "2", server_.Url("/(*)")}, dir_.Str(), interrupt);
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(o.status, 130);
  EXPECT_EQ(o.OutLines(), std::vector<std::string>{"[1/2] " + server_.Url("/1")});
}

// The status line on a terminal of a given width: the file's bytes of its
// length, share, bar, speed and time left, in the words of --lang (or the
// locale's); with several workers the run's figures too; every drawing
// fits the width, and the line is cleared before the summary.
TEST_F(CliTest, StatusLineFitsTheTerminalAndIsClearedBeforeTheSummary) {
  // Four pieces, each after a pause: by the second file's second piece the
  // run has received for more than half a second, long enough for a speed.
  server_.SetDefault(
      Script().SendInPieces(HttpOk(std::string(20000, 'x'), {"Content-Type: image/png"}), 5000, 150));
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> env;
    unsigned short columns;
    std::string fields;  // a regular expression one drawing matches
  };
  // A drawing starts at "\r" and ends at "\x1b[K", ESC here: the regular
  // expressions know no escapes of control characters.
  const std::string figures = R"( [0-9.]+ (B|KiB)/19\.5 KiB [0-9]+% \[=*>? *\] [0-9.]+ (B|KiB|MiB)/s )";
  const std::string time_left = "[0-9]+:[0-9]{2}\x1b";
  const Case cases[] = {
      {"English",
       {"--lang", "en"},
       {},
       60,
       "\r"
       R"(\[2/2\])" +
           figures + "ETA " + time_left},
      {"Chinese",
       {"--lang=zh"},
       {},
       70,
       "\r"
       R"(\[2/2\] 已下载)" +
           figures + "剩余 " + time_left},
      {"Chinese locale",
       {},
       {"LC_ALL=", "LC_MESSAGES=", "LANG=zh_CN.UTF-8"},
       70,
       "\r"
       R"(\[2/2\] 已下载 )"},
      {"English locale",
       {},
       {"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"},
       70,
       "\r"
       R"(\[1/2\] connecting )"},
      {"several workers",
       {"--lang", "en", "-j", "2"},
       {},
       100,
       "\r"
       R"(\[[12]/2\] [0-9.]+ (B|KiB)/19\.5 KiB [^)"
       "\r"
       R"(]* [|] [0-2]/2 URLs)"},
      {"narrow",
       {"--lang", "en"},
       {},
       12,
       "\r"
       R"(\[2/2\])"
       "\x1b"},
  };
  const std::string summary = "2 URLs: 2 saved, 0 skipped, 0 failed\r\n";  // the terminal adds CR
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--count", "2", "--dir", dir_.Str()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(server_.Url("/t(*)"));
    const std::string tty = StderrOnATerminal(args, c.columns, c.env);
    EXPECT_THAT(tty, testing::ContainsRegex(c.fields)) << tty;
    // Each drawing is rewritten in place and fits the width with a column
    // to spare; the last is cleared, and the summary is the one line.
    ASSERT_TRUE(tty.ends_with("\r\x1b[K" + summary)) << tty;
    EXPECT_EQ(tty.find('\n'), tty.size() - 1) << tty;
    const std::string drawings = tty.substr(0, tty.size() - summary.size());
    size_t lines = 0;
    for (size_t at = drawings.find('\r'); at != std::string::npos; at = drawings.find('\r', at + 1)) {
      const size_t end = drawings.find("\x1b[K", at);
      ASSERT_NE(end, std::string::npos) << drawings.substr(at);
      EXPECT_LT(TextColumns(drawings.substr(at + 1, end - at - 1)), c.columns) << drawings.substr(at);
      ++lines;
    }
    EXPECT_GE(lines, 3u);
  }
}

TEST_F(CliTest, LogCarriesTheRequestHeadAndTheClosingLine) {
  server_.Play(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  Outcome o = RunCli({"--log", "--count", "1", server_.Url("/l")}, dir_.Str());
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.err, HasSubstr("GET /l HTTP/1.1\r\nAccept: */*\r\n"));
  EXPECT_THAT(o.err, HasSubstr("[Info] OK. Error=False"));
  EXPECT_EQ(o.OutLines().back(), "] OK. ");
  EXPECT_THAT(o.err, Not(HasSubstr("[1] ")));
  // With several workers each text tells whose URL it is.
  server_.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  Outcome several = RunCli({"--log", "--jobs", "2", "--count", "2", server_.Url("/l(*)")}, dir_.Str());
  EXPECT_EQ(several.status, 0);
  for (const char* n : {"1", "2"}) {
    EXPECT_THAT(several.err, HasSubstr("[" + std::string(n) + "] GET /l" + n + " HTTP/1.1\r\n"));
    EXPECT_THAT(several.err, HasSubstr("[" + std::string(n) + "] \r\n[Info] OK. Error=False"));
  }
}

TEST_F(CliTest, HeaderAndCookieFlagsReachTheRequestAndABadCookieFileIsAUsageError) {
  dir_.Write("cookies.txt", "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n");
  server_.Play(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  Outcome o = RunCli({"-H", "X-Token: t1", "--header", "Accept:", "-b", "cookies.txt", "--cookie", "k=v",
                      "--count", "1", server_.Url("/c")},
                     dir_.Str());
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(server_.Requests().size(), 1u);
  const std::string r = server_.Requests()[0];
  EXPECT_TRUE(r.starts_with("GET /c HTTP/1.1\r\nAccept-Language: ")) << r;
  EXPECT_THAT(r, HasSubstr("\r\nConnection: Close\r\nCookie: sid=abc;k=v\r\nX-Token: t1\r\n\r\n"));

  Outcome bad = RunCli({"-b", "missing.txt", server_.Url("/c")}, dir_.Str());
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("cannot read the cookie file missing.txt"));
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

// A FIFO would hang the run, a device would be read for ever: an archive or
// a cookie file that is not a regular file is a usage error before any
// fetch, and so is a cookie file past its bound.
TEST_F(CliTest, SpecialFilesAsArchiveOrCookieFileAreUsageErrors) {
  ASSERT_EQ(mkfifo((dir_.Path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.Path() / "folder");
  {
    std::ofstream big(dir_.Path() / "big.txt");
    big.seekp(static_cast<std::streamoff>(kMaxCookieFile));
    big.put('\n');
  }
  struct Case {
    const char* option;
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"--download-archive", "fifo", "--download-archive needs a regular file"},
      {"--download-archive", "/dev/zero", "--download-archive needs a regular file"},
      {"--download-archive", "folder", "--download-archive needs a regular file"},
      {"-b", "fifo", "cannot read the cookie file fifo: it is not a regular file"},
      {"-b", "/dev/zero", "cannot read the cookie file /dev/zero: it is not a regular file"},
      {"-b", "folder", "cannot read the cookie file folder: it is a folder"},
      {"-b", "big.txt", "cannot read the cookie file big.txt: it is larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.file);
    Outcome o = RunCli({c.option, c.file, "--count", "1", server_.Url("/s")}, dir_.Str());
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.says));
    EXPECT_THAT(o.err, HasSubstr("\nTry 'pixreel-cli -h' for the flags.\n"));
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(CliTest, ServerBytesInTheContentTypeForgeNoLineAndReachNoTerminal) {
  const std::string type = "image/png\n[2/2] http://elsewhere/\n] Done.\x1b[31mred";
  server_.Play(Script().Send(HttpOk("x", {"Content-Type: " + type})));
  Outcome o = RunCli({"--log", "--count", "1", server_.Url("/h")}, dir_.Str());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.OutLines(), (std::vector<std::string>{
                              "[1/1] " + server_.Url("/h"),
                              "ContentType: image/png\\x0A[2/2] http://elsewhere/\\x0A] Done.\\x1B[31mred",
                              "] Done.", kHyphens, "] OK. "}));
  EXPECT_THAT(o.out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(o.err, Not(HasSubstr("\x1b")));
  EXPECT_THAT(o.err, HasSubstr("] Done.\\x1B[31mred"));
}

// A login page that answers 200 is no image: nothing saved, its line on
// standard error, and the run fails.
TEST_F(CliTest, AcceptTypeFailsAnHtmlAnswerAndExitsWithThree) {
  server_.Play(Script().Send(HttpOk("<html>login</html>", {"Content-Type: text/html"})));
  server_.Play(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  Outcome o = RunCli({"--accept-type", "image/*", "-o", "{n}{ext}", "--count", "2", server_.Url("/a/(*)")},
                     dir_.Str());
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(o.err,
            "1: " + server_.Url("/a/1") +
                ": text/html where image/* was expected\n2 URLs: 1 saved, 0 skipped, 1 failed (numbers 1)\n");
  EXPECT_EQ(FileNames(dir_.Path()), std::vector<std::string>{"2.png"});
}

TEST_F(CliTest, BodyArrivesIntoAFileWithoutANameAndAStopOrAKillLeavesNothing) {
  // 96 MiB arrive, then the server stalls; the run goes on for as long as
  // it is let. Memory must stay flat whatever has arrived.
  const std::string body(size_t{96} * 1024 * 1024, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<int> signals;
    int status;
  };
  const Case cases[] = {
      {"no length, two Ctrl-C", {"Content-Type: image/png"}, {SIGINT, SIGINT}, 130},
      {"a length never met, two Ctrl-C", {"Content-Length: 1073741824"}, {SIGINT, SIGINT}, 130},
      {"a length never met, SIGTERM", {"Content-Length: 1073741824"}, {SIGTERM}, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    // A server of its own: its stall ends with it, not with the next case.
    LoopbackServer server;
    server.Play(Script().Send(HttpResponse("HTTP/1.1 200 OK", c.headers, body)).Pause(30000));
    size_t sent = 0;
    long peak_kib = -1;
    OpenFile seen;
    std::vector<std::string> named;
    auto stop = [&](pid_t pid, const Outcome& so_far) {
      if (sent == 0) {
        OpenFile f = LargestOpenFileIn(pid, out.Str());
        if (f.size < static_cast<long long>(body.size()) - 1024LL * 1024) return;
        seen = f;
        peak_kib = PeakRssKiB(pid);
        named = FileNames(out.Path());
      } else if (!TookTheFirstCtrlC(so_far)) {
        // Two signals sent back to back may merge into one pending signal:
        // the second goes once the child has told the first.
        return;
      }
      if (sent < c.signals.size()) kill(pid, c.signals[sent++]);
    };
    Outcome o = test::RunProgram(
        PIXREEL_CLI_PATH, {"--count", "1", "--dir", out.Str(), server.Url("/endless")}, dir_.Str(), stop);
    ASSERT_EQ(sent, c.signals.size()) << o.err;
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_TRUE(seen.name.starts_with("#") && seen.name.ends_with(" (deleted)")) << seen.name;
    EXPECT_TRUE(named.empty()) << named.front();
    // Without the body in memory the process stays near its size at start;
    // sanitizer builds stay well below this bound too.
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, 64 * 1024);
    EXPECT_TRUE(FileNames(out.Path()).empty());
  }
}

TEST_F(CliTest, ExitStatusAndSummaryLineTellHowTheRunEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before the pattern
    int status;
    std::string last_err_line;         // "" : a usage error, no summary
    const char* in_the_way = nullptr;  // a file made in the folder first
    bool all_missing = false;          // every URL answers 404
  };
  const Case cases[] = {
      {"all saved", {"--count", "2"}, 0, "2 URLs: 2 saved, 0 skipped, 0 failed"},
      {"some 404", {"-f", "--count", "3"}, 3, "3 URLs: 2 saved, 0 skipped, 1 failed (numbers 2)"},
      {"count no number", {"--count", "abc"}, 2, ""},
      {"skip-existing with stamp names", {"--skip-existing", "--count", "1"}, 2, ""},
      {"name leaving the folder", {"-o", "../{n}", "--count", "1"}, 2, ""},
      {"save of URL 2 fails",
       {"-o", "sub{n}/f{ext}", "--count", "3"},
       1,
       "2 URLs: 1 saved, 0 skipped, 1 failed (numbers 2)",
       "sub2"},
      {"series that finds nothing",
       {"--count", "0", "--until-missing", "3"},
       3,
       "0 URLs: 0 saved, 0 skipped, 0 failed; nothing found: the 3 URLs tried were all misses",
       nullptr,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    if (c.in_the_way) out.Write(c.in_the_way, "x");
    LoopbackServer server;
    server.SetDefault(c.all_missing
                          ? Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, ""))
                          : Script().Send(HttpOk("x", {"Content-Type: image/png"})));
    if (c.status == 3 && !c.all_missing) {
      server.Play(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
      server.Play(Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dir", out.Str(), server.Url("/(*)")});
    Outcome o = RunCli(args, dir_.Str());
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.last_err_line.empty()) {
      EXPECT_THAT(o.err, HasSubstr("\nTry 'pixreel-cli -h' for the flags.\n"));
      EXPECT_EQ(server.ConnectionCount(), 0u);
    } else {
      EXPECT_TRUE(o.err.ends_with("\n" + c.last_err_line + "\n") || o.err == c.last_err_line + "\n") << o.err;
    }
  }
}

// A length past 2^31 that is not met fails the URL: exit 3, nothing saved.
TEST_F(CliTest, LengthPast2GiBCutShortExitsWithThree) {
  server_.Play(Script()
                   .Send(HttpResponse("HTTP/1.1 200 OK",
                                      {"Content-Length: 3000000000", "Content-Type: image/png"}, ""))
                   .SendGenerated(1 << 20, "part of a large body ")
                   .Close());
  const std::string url = server_.Url("/large.png");
  Outcome o = RunCli({"--retry", "0", "--count", "1", url}, dir_.Str());
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(o.err, "1: " + url + ": body incomplete\n1 URLs: 0 saved, 0 skipped, 1 failed (numbers 1)\n");
  EXPECT_TRUE(FileNames(dir_.Path()).empty());
}

// A body that always ends at the same byte short of its length is fetched
// twice, not without end; the short body is saved and the URL reported
// incomplete: exit 3, its reason on standard error and in the results.
TEST_F(CliTest, BodyAlwaysCutAtTheSameByteIsFetchedTwiceAndReportedIncomplete) {
  server_.SetDefault(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Length: 1000", "Content-Type: image/png"},
                             std::string(500, 'c')))
          .Close());
  const std::string url = server_.Url("/cut.png");
  // A loop without an end is interrupted, and fails below.
  Outcome o =
      RunCli({"-o", "cut{ext}", "--results", "r.jsonl", "--count", "1", url}, dir_.Str(), [&](pid_t pid) {
        if (server_.ConnectionCount() > 40) kill(pid, SIGINT);
      });
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  const std::string reason = "body incomplete (500 of 1,000 bytes)";
  EXPECT_EQ(o.err, "1: " + url + ": " + reason + "\n1 URLs: 0 saved, 0 skipped, 1 failed (numbers 1)\n");
  EXPECT_EQ(o.OutLines(), (std::vector<std::string>{"[1/1] " + url, " Retry...", "ContentType: image/png",
                                                    "] Done.", kHyphens, "] OK. "}));
  EXPECT_EQ(test::ReadFile(dir_.Path() / "cut.png"), std::string(500, 'c'));
  const std::string results = test::ReadFile(dir_.Path() / "r.jsonl");
  EXPECT_THAT(results, HasSubstr("\"outcome\":\"failed\"")) << results;
  EXPECT_THAT(results, HasSubstr("\"reason\":\"" + reason + "\"")) << results;
}

// -C -: a 206 that starts elsewhere than asked is not joined; with no try
// left the URL cannot be resumed: exit 3, nothing saved but the part of
// the body fetched, which a next run continues.
TEST_F(CliTest, PartThatDoesNotContinueTheBodyCannotResume) {
  const std::string body(1000, 'b');
  server_.Play(
      Script()
          .Send(HttpResponse("HTTP/1.1 200 OK",
                             {"Content-Length: 1000", "Accept-Ranges: bytes", "Content-Type: image/png"},
                             body.substr(0, 500)))
          .Close());
  server_.Play(Script().Send(
      HttpResponse("HTTP/1.1 206 Partial Content",
                   {"Content-Range: bytes 400-999/1000", "Content-Length: 600", "Content-Type: image/png"},
                   body.substr(400))));
  const std::string url = server_.Url("/part.png");
  Outcome o = RunCli({"-C", "-", "--retry", "1", "--count", "1", url}, dir_.Str());
  EXPECT_EQ(o.status, 3) << o.err;
  const std::string part = TPartFile::NameFor(url);
  EXPECT_EQ(o.err,
            "pixreel-cli: kept the part of " + url + " in " + dir_.Str() + "/" + part +
                "; -C - continues it\n1: " + url +
                ": gave up after 2 tries: cannot resume\n1 URLs: 0 saved, 0 skipped, 1 failed (numbers 1)\n");
  EXPECT_EQ(FileNames(dir_.Path()), (std::vector<std::string>{part, part + ".json"}));
  EXPECT_EQ(test::ReadFile(dir_.Path() / part), body.substr(0, 500));
}

TEST_F(CliTest, RerunAfterAKillFetchesNothingAlreadySaved) {
  const std::vector<std::vector<std::string>> option_sets = {{"--download-archive", "archive.txt"},
                                                             {"--skip-existing", "-o", "{n}{ext}"}};
  for (const auto& options : option_sets) {
    SCOPED_TRACE(options[0]);
    TempDir out;
    LoopbackServer server;
    server.Play(Script().Send(HttpOk("1", {"Content-Type: image/png"})));
    server.Play(Script().Send(HttpOk("2", {"Content-Type: image/png"})));
    server.Play(Script().Pause(2000));  // URL 3 is under way when the run is killed
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--count", "4", server.Url("/k(*)")});
    bool killed = false;
    RunCli(args, out.Str(), [&](pid_t pid) {
      if (!killed && server.WaitForRequests(3, 0)) {
        killed = true;
        kill(pid, SIGKILL);
      }
    });
    ASSERT_TRUE(killed);
    server.SetDefault(Script().Send(HttpOk("again", {"Content-Type: image/png"})));
    Outcome o = RunCli(args, out.Str());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.err.ends_with("4 URLs: 2 saved, 2 skipped, 0 failed\n")) << o.err;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(requests[3].starts_with("GET /k3 ")) << requests[3];
    EXPECT_TRUE(requests[4].starts_with("GET /k4 ")) << requests[4];
  }
}

// Bundled flags, a value attached and options after the pattern reach the
// run as their long spellings would.
TEST_F(CliTest, BundledFlagsAndOptionsAfterThePatternDriveTheRun) {
  server_.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  Outcome o = RunCli({"-fj2", server_.Url("/b(*)"), "--count=2", "-o{n}.png"}, dir_.Str());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(FileNames(dir_.Path()), (std::vector<std::string>{"1.png", "2.png"}));
}

// A usage error is one line that names the flag, then where the flags are
// told; exit 2.
TEST_F(CliTest, UsageErrorIsOneLineNamingTheFlagThenWhereTheFlagsAreTold) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-Lz", "p"}, "unknown option -z"},
      {{"p", "-j"}, "--jobs needs a value"},
      {{"-j65", "p"}, "--jobs needs a number from 1 to 64"},
      {{"--location=1", "p"}, "--location takes no value"},
  };
  for (const auto& [args, says] : cases) {
    SCOPED_TRACE(says);
    const Outcome o = RunCli(args, dir_.Str());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "pixreel-cli: " + says + "\nTry 'pixreel-cli -h' for the flags.\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// -h lists every flag of the command line's own from its row, and every
// variable of the environment the program reads.
TEST_F(CliTest, HelpListsEveryOwnFlagAndEveryVariable) {
  const Outcome help = RunCli({"-h"}, dir_.Str());
  ASSERT_EQ(help.status, 0);
  size_t at = 0;
  for (const TFlagRow<TCliOptions>& row : CliOptionRows()) {
    const size_t found = help.out.find("\n" + UsageEntry(row), at);
    EXPECT_NE(found, std::string::npos) << row.Long;
    if (found != std::string::npos) at = found + 1;
  }
  const size_t environment = help.out.find("\nEnvironment:\n");
  ASSERT_NE(environment, std::string::npos) << help.out;
  const std::string variables = help.out.substr(environment);
  ASSERT_FALSE(EnvironmentRows().empty());
  for (const TEnvironmentRow& row : EnvironmentRows()) {
    ASSERT_FALSE(row.Names.empty());
    std::string names = "\n ";
    for (const char* name : row.Names) names.append(names.size() > 2 ? ", " : " ").append(name);
    const std::string first_line = std::string(row.Help).substr(0, std::string(row.Help).find('\n'));
    EXPECT_THAT(variables, HasSubstr(names + " ")) << names;
    EXPECT_THAT(variables, HasSubstr(first_line + "\n")) << names;
  }
}

// -s: nothing on standard output and no status line on a terminal; the
// failure lines and the summary stay on standard error.
TEST_F(CliTest, SilentKeepsOnlyTheFailuresAndTheSummary) {
  server_.Play(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "")));
  const std::string url = server_.Url("/s(*)");
  const Outcome o = RunCli({"-sf", "--count", "2", url}, dir_.Str());
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "2: " + server_.Url("/s2") + ": HTTP 404\n2 URLs: 1 saved, 0 skipped, 1 failed (numbers 2)\n");
  EXPECT_EQ(FileNames(dir_.Path()).size(), 1u);

  // A body slow enough that the status line would be drawn.
  server_.SetDefault(
      Script().SendInPieces(HttpOk(std::string(20000, 'x'), {"Content-Type: image/png"}), 5000, 150));
  const std::string tty = StderrOnATerminal({"--silent", "--count", "2", "--dir", dir_.Str(), url});
  EXPECT_EQ(tty, "2 URLs: 2 saved, 0 skipped, 0 failed\r\n");
}

}  // namespace
}  // namespace pixreel

namespace pixreel {
namespace {

// Several PATTERNs and -i's lists (a file, then standard input) run as one
// batch in that order: numbered across it, one end, one summary line and
// one results file.
TEST_F(CliTest, SeveralPatternsAndListsRunAsOneBatch) {
  server_.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  TempDir lists;
  const auto file = lists.Write("list", "# galleries\n" + server_.Url("/c/(*)") + "\n\n");
  const auto input = lists.Write("stdin", "  " + server_.Url("/d/(*)") + "\r\n");
  Outcome o = RunCli({"--count", "2", "--results", "r.jsonl", server_.Url("/a/(*)"), "-i", file.string(),
                      server_.Url("/b/(*)"), "-i", "-"},
                     dir_.Str(), nullptr, {}, input.string());
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> heads, expected;
  for (const std::string& line : o.OutLines())
    if (line.starts_with("[")) heads.push_back(line);
  int k = 0;
  for (const char* gallery : {"a", "b", "c", "d"})
    for (int n = 1; n <= 2; ++n)
      expected.push_back("[" + std::to_string(++k) + "/8] " +
                         server_.Url("/" + std::string(gallery) + "/" + std::to_string(n)));
  EXPECT_EQ(heads, expected);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 8 * 3 + 2);  // each URL's 3 lines, one end
  EXPECT_EQ(o.err, "8 URLs: 8 saved, 0 skipped, 0 failed\n");
  std::istringstream results(test::ReadFile(dir_.Path() / "r.jsonl"));
  std::vector<std::string> numbers;
  size_t summaries = 0;
  for (std::string line; std::getline(results, line);) {
    if (line.find("\"summary\"") != std::string::npos)
      ++summaries;
    else
      numbers.push_back(line.substr(line.find("\"n\":"), 6));
  }
  EXPECT_EQ(summaries, 1u);
  EXPECT_EQ(numbers, (std::vector<std::string>{"\"n\":1,", "\"n\":2,", "\"n\":3,", "\"n\":4,", "\"n\":5,",
                                               "\"n\":6,", "\"n\":7,", "\"n\":8,"}));
}

// What the user may not have meant earns one warning each, and the URLs
// are still fetched as given; with --glob a bad glob is a usage error.
TEST_F(CliTest, PatternsWithoutANumberOrWithBracketsAreWarnedAbout) {
  server_.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  const std::string same = server_.Url("/same.png");
  const std::string glob = server_.Url("/img[1-2].png");
  Outcome o = RunCli({"--count", "2", same, glob}, dir_.Str());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "pixreel-cli: warning: no (*) in the pattern: every URL is the same (" + same +
                       ")\n"
                       "pixreel-cli: warning: the pattern " +
                       glob +
                       " holds curl's brackets: give --glob to expand them\n"
                       "4 URLs: 4 saved, 0 skipped, 0 failed\n");
  const std::vector<std::string> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_THAT(requests[3], HasSubstr("GET /img[1-2].png HTTP/1.1"));

  for (const char* bad : {"/[5-1]", "/[1-", "/{a,b"}) {
    SCOPED_TRACE(bad);
    Outcome refused = RunCli({"--glob", server_.Url(bad)}, dir_.Str());
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("pixreel-cli: --glob: "));
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(server_.Requests().size(), 4u);
}

}  // namespace
}  // namespace pixreel

namespace pixreel {
namespace {

// The config file under a fresh XDG_CONFIG_HOME: its options first, the
// command line's after them (a repeatable option gets both), a relative
// name from the file's folder; --no-config reads none, and a bad line is a
// usage error naming the file and the line before any fetch.
TEST_F(CliTest, ConfigFileOptionsComeBeforeTheCommandLinesAndABadLineIsAUsageError) {
  const TempDir config_home;
  const std::string file = config_home
                               .Write("pixreel/pixreel.conf",
                                      "# kept between runs\n"
                                      "header = X-From: config\n"
                                      "count = 3\n"
                                      "\n"
                                      "output = {n}.png\n"
                                      "download-archive = seen.txt\n")
                               .string();
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config_home.Str()};
  server_.SetDefault(Script().Send(HttpOk("x", {"Content-Type: image/png"})));
  Outcome o = RunCli({"-H", "X-Cli: 1", "--count", "2", server_.Url("/c(*)")}, dir_.Str(), nullptr, env);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(FileNames(dir_.Path()), (std::vector<std::string>{"1.png", "2.png"}));
  ASSERT_EQ(server_.Requests().size(), 2u);
  for (const std::string& r : server_.Requests())
    EXPECT_THAT(r, HasSubstr("\r\nX-From: config\r\nX-Cli: 1\r\n"));
  EXPECT_EQ(test::ReadFile(config_home.Path() / "pixreel/seen.txt"),
            server_.Url("/c1") + "\t1.png\n" + server_.Url("/c2") + "\t2.png\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "seen.txt"));

  const TempDir plain;
  Outcome none = RunCli({"--no-config", "--count", "1", server_.Url("/n")}, plain.Str(), nullptr, env);
  EXPECT_EQ(none.status, 0) << none.err;
  ASSERT_EQ(server_.Requests().size(), 3u);
  EXPECT_THAT(server_.Requests()[2], Not(HasSubstr("X-From")));
  EXPECT_EQ(FileNames(plain.Path()).size(), 1u);
  EXPECT_NE(FileNames(plain.Path())[0], "1.png");

  config_home.Write("pixreel/pixreel.conf", "location\njobs = 99\n");
  Outcome bad = RunCli({server_.Url("/b")}, dir_.Str(), nullptr, env);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "pixreel-cli: " + file +
                         ":2: --jobs needs a number from 1 to 64\nTry 'pixreel-cli -h' for the flags.\n");
  // The command line cannot mend the file, but it can leave it unread.
  EXPECT_EQ(RunCli({"-j", "2", server_.Url("/b")}, dir_.Str(), nullptr, env).status, 2);
  Outcome skipped = RunCli({"--no-config", "--count", "1", server_.Url("/s")}, plain.Str(), nullptr, env);
  EXPECT_EQ(skipped.status, 0) << skipped.err;

  // --config names another file, which must exist; a missing default file is none.
  const std::string other = dir_.Write("other.conf", "header = X-Other: 1\n").string();
  Outcome chosen = RunCli({"--config", other, "--count", "1", server_.Url("/o")}, plain.Str(), nullptr, env);
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  ASSERT_EQ(server_.Requests().size(), 5u);
  EXPECT_THAT(server_.Requests()[4], HasSubstr("\r\nX-Other: 1\r\n"));
  Outcome missing = RunCli({"--config", "no-such.conf", server_.Url("/m")}, dir_.Str(), nullptr, env);
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("cannot read the config file no-such.conf: "));
  const TempDir empty_home;
  Outcome unset = RunCli({"--count", "1", server_.Url("/u")}, plain.Str(), nullptr,
                         {"XDG_CONFIG_HOME=" + empty_home.Str()});
  EXPECT_EQ(unset.status, 0) << unset.err;
  EXPECT_EQ(server_.Requests().size(), 6u);
}

// -h tells where the file is looked for, and the two rows that choose it.
TEST_F(CliTest, HelpNamesTheConfigFile) {
  const Outcome help = RunCli({"-h"}, dir_.Str());
  ASSERT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("$XDG_CONFIG_HOME/pixreel/pixreel.conf"));
  EXPECT_THAT(help.out, HasSubstr("~/.config/pixreel/pixreel.conf"));
  EXPECT_THAT(help.out, HasSubstr("\n      --config FILE "));
  EXPECT_THAT(help.out, HasSubstr("\n      --no-config "));
}

}  // namespace
}  // namespace pixreel
