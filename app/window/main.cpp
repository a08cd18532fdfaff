// pixreel: the batch downloader's window. It takes the run options on its
// command line, as pixreel-cli does, and applies them to its runs.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run/options/run_options.h"
#include "app/window/fm_index.h"
#include "sockets/socket_support.h"

namespace {

// A command line the window cannot take: the status pixreel-cli gives for one.
constexpr int kExitUsage = 2;

// False (with the message) for anything that is not a run option.
bool ParseArguments(const std::vector<std::string>& Args, pixreel::TRunOptions& Options, std::string& Error,
                    bool& Help) {
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == "-h" || Args[i] == "--help") {
      Help = true;
      continue;
    }
    switch (pixreel::ParseRunOption(Args, i, Options, Error)) {
      case pixreel::TOptionParse::Taken:
        break;
      case pixreel::TOptionParse::Failed:
        return false;
      case pixreel::TOptionParse::NotAnOption:
        Error = "unknown argument " + Args[i];
        return false;
    }
  }
  return pixreel::CheckRunOptions(Options, Error);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  // Qt takes its own arguments (-platform and the like) out of argv first.
  QApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  pixreel::TRunOptions options;
  std::string error;
  bool help = false;
  if (!ParseArguments(args, options, error, help) || help) {
    const std::string usage = "Usage: pixreel [OPTIONS]\n\n" + pixreel::RunOptionsUsage();
    if (help) {
      std::fputs(usage.c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "pixreel: %s\n\n%s", error.c_str(), usage.c_str());
    return kExitUsage;
  }
  pixreel::StartSocketSupport();
  {
    pixreel::TfmIndex fmIndex;
    fmIndex.FRun->FOptions = options;
    fmIndex.show();
    status = QApplication::exec();
  }
  pixreel::StopSocketSupport();
  return status;
}
