// pixreel-cli: the batch run without a window.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>

#include "app/cli/cli_options.h"
#include "app/cli/cli_view.h"
#include "app/run/batch_run.h"
#include "base/codepage.h"
#include "sockets/socket_support.h"

int main(int argc, char** argv) {
  using namespace pixreel;
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = ParseCliOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "pixreel-cli: %s\n\n%s", error.c_str(), CliUsage().c_str());
    return 2;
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

  StartSocketSupport();
  int status = 0;
  {
    TCliView view(*options, folder, isatty(STDERR_FILENO) == 1);
    TBatchRun run(view);
    run.FOptions = options->Run;
    InstallInterruptHandler();
    run.Click();
    view.KeepStatusLine();
    if (run.LastEnd() == TBatchRun::TEnd::SaveFailed || run.LastEnd() == TBatchRun::TEnd::Failed) {
      std::string message = WideToUtf8(ToWide(view.LastError())) + "\n";
      std::fputs(message.c_str(), stderr);
      status = 1;
    }
  }
  StopSocketSupport();
  return status;
}
