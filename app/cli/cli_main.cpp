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

// The build's own flags, alone on the line (not options of a run): the
// manual page or the completion script on stdout. False for any other line.
bool PrintBuildDocument(const std::vector<std::string>& Args) {
  if (Args != std::vector<std::string>{pixreel::kManualFlag} &&
      Args != std::vector<std::string>{pixreel::kCompletionFlag, "bash"})
    return false;
  std::fputs((Args.size() == 1 ? pixreel::CliManualPage() : pixreel::CliBashCompletion()).c_str(), stdout);
  return true;
}

// Error told on stderr as a usage error; that exit status.
int UsageError(const std::string& Error) {
  std::fputs(pixreel::UsageErrorText("pixreel-cli", Error).c_str(), stderr);
  return pixreel::kExitUsage;
}

// The command line's own checks: a count that reads as no number, and
// options or patterns that do not go together; "" when all pass.
std::string OptionsProblem(const pixreel::TCliOptions& Options) {
  if (!pixreel::ReadInt32(Options.Count)) return "--count needs a number (also $10 or 0x10)";
  std::string error;
  if (pixreel::CheckRunOptions(Options.Run, error)) error = PatternProblem(Options);
  return error;
}

// The folder the files go to: -o's, else the working folder.
std::string RunFolder(const pixreel::TCliOptions& Options) {
  std::string folder = Options.Folder;
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::current_path(ec).string();
    if (folder.empty()) folder.assign(1, '.');
  }
  return folder;
}

// The run from its first request to its tally and hints on stderr; the
// exit status.
int RunBatch(const pixreel::TCliOptions& Options, const std::string& Folder) {
  using namespace pixreel;
  TCliView view(Options, Folder, isatty(STDERR_FILENO) == 1);
  TBatchRun run(view);
  run.FOptions = Options.Run;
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
  return ExitStatus(finish, run.Summary());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pixreel;
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (PrintBuildDocument(args)) return 0;
  std::string error;
  auto options = ParseCliOptions(args, error);
  if (!options) return UsageError(error);
  if (!options->Help && !options->Version) {
    if (std::string problem = OptionsProblem(*options); !problem.empty()) return UsageError(problem);
  }
  if (options->Help) {
    std::fputs(CliUsage().c_str(), stdout);
    return 0;
  }
  if (options->Version) {
    std::fputs(CliVersion().c_str(), stdout);
    return 0;
  }
  const std::string folder = RunFolder(*options);
  // Before the first request: a folder that cannot take a file is refused
  // at once, not after the first download.
  if (std::string problem = FolderProblem(folder); !problem.empty()) {
    std::fputs((problem + "\n").c_str(), stderr);
    return kExitSaveFailed;
  }

  for (const std::string& warning : RunOptionWarnings(options->Run))
    std::fputs(("pixreel-cli: " + warning + "\n").c_str(), stderr);
  StartSocketSupport();
  const int status = RunBatch(*options, folder);
  StopSocketSupport();
  return status;
}
