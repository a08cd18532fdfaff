// pixreel-cli: the batch run without a window.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/cli/cli_hints.h"
#include "app/cli/cli_manual.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_view.h"
#include "app/frontend/exit_status.h"
#include "app/frontend/flag_documents.h"
#include "app/frontend/pattern_scheme.h"
#include "app/frontend/run_report.h"
#include "app/frontend/usage_layout.h"
#include "app/run/batch_run.h"
#include "app/run/output/save_files.h"
#include "app/run/series/pattern_series.h"
#include "base/codepage.h"
#include "base/int_reader.h"
#include "base/split_url.h"
#include "sockets/socket_support.h"

namespace {

// Why Folder cannot take the run's files (it is made when missing), or "".
std::string FolderProblem(const std::string& Folder) {
  pixreel::MakeFolder(Folder);
  std::string probe = Folder + "/.pixreel-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    const int err = errno;
    return "Cannot create a file in folder \"" + Folder + "\". " + std::strerror(err);
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// Every pattern of the run: the command line's, then the lists'.
std::vector<std::string> AllPatterns(const pixreel::TCliOptions& Options) {
  std::vector<std::string> patterns{Options.Pattern};
  for (const auto* more : {&Options.Run.MorePatterns, &Options.Run.InputPatterns})
    patterns.insert(patterns.end(), more->begin(), more->end());
  return patterns;
}

// The first pattern whose scheme the run does not speak, or, with --glob,
// whose glob is bad or makes too many URLs: a usage error, before anything
// is fetched. A scheme that is itself a glob is the glob's to make.
std::string PatternProblem(const pixreel::TCliOptions& Options) {
  const pixreel::TSeriesRules rules{.Count = pixreel::ReadInt32(Options.Count).value_or(0), .Glob = true};
  for (const std::string& pattern : AllPatterns(Options)) {
    const std::optional<std::string_view> scheme = pixreel::UrlScheme(pattern);
    if (!(Options.Run.Glob && scheme && pixreel::HoldsGlob(*scheme)))
      if (std::string problem = pixreel::SchemeProblem(pattern); !problem.empty()) return problem;
    std::string error;
    if (Options.Run.Glob && !pixreel::TPatternSeries::Make(pattern, rules, error)) return error;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pixreel;
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  // The build's own flags, alone on the line: not options of a run.
  if (args == std::vector<std::string>{kManualFlag} ||
      args == std::vector<std::string>{kCompletionFlag, "bash"}) {
    std::fputs((args.size() == 1 ? CliManualPage() : CliBashCompletion()).c_str(), stdout);
    return 0;
  }
  std::string error;
  auto options = ParseCliOptions(args, error);
  if (!options) {
    std::fputs(UsageErrorText("pixreel-cli", error).c_str(), stderr);
    return kExitUsage;
  }
  if (!options->Help && !options->Version) {
    // The command line's own checks: a count that reads as no number, and
    // options that do not go together.
    if (!ReadInt32(options->Count))
      error = "--count needs a number (also $10 or 0x10)";
    else if (CheckRunOptions(options->Run, error))
      error = PatternProblem(*options);
    if (!error.empty()) {
      std::fputs(UsageErrorText("pixreel-cli", error).c_str(), stderr);
      return kExitUsage;
    }
  }
  if (options->Help) {
    std::fputs(CliUsage().c_str(), stdout);
    return 0;
  }
  if (options->Version) {
    std::fputs(CliVersion().c_str(), stdout);
    return 0;
  }
  std::string folder = options->Folder;
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::current_path(ec).string();
    if (folder.empty()) folder.assign(1, '.');
  }
  // Before the first request: a folder that cannot take a file is refused
  // at once, not after the first download.
  if (std::string problem = FolderProblem(folder); !problem.empty()) {
    std::fputs((problem + "\n").c_str(), stderr);
    return kExitSaveFailed;
  }

  for (const std::string& warning : RunOptionWarnings(options->Run))
    std::fputs(("pixreel-cli: " + warning + "\n").c_str(), stderr);
  StartSocketSupport();
  int status = 0;
  {
    TCliView view(*options, folder, isatty(STDERR_FILENO) == 1);
    TBatchRun run(view);
    run.FOptions = options->Run;
    InstallInterruptHandler();
    run.Click();
    view.FinishStatusLine();
    const TRunFinish finish = FinishOf(run);
    if (finish == TRunFinish::SaveFailed) {
      std::string message = CpToValidUtf8(view.LastError()) + "\n";
      std::fputs(message.c_str(), stderr);
    }
    // The run's tally, after the end lines, then what would have helped.
    if (const std::string summary = SummaryAfter(run); !summary.empty()) {
      std::fputs((summary + "\n").c_str(), stderr);
      for (const std::string& hint : RunHints(run.Summary())) std::fputs((hint + "\n").c_str(), stderr);
    }
    status = ExitStatus(finish, run.Summary());
  }
  StopSocketSupport();
  return status;
}
