// pixreel: the batch downloader's window. It takes the run options from its
// config file and its command line, as pixreel-cli does, and applies them
// to its runs.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run/options/run_options.h"
#include "app/window/fm_index.h"
#include "app/window/window_language.h"
#include "app/window/window_start.h"
#include "sockets/socket_support.h"

namespace {

// A command line the window cannot take: the status pixreel-cli gives for one.
constexpr int kExitUsage = 2;
// An unattended run that did not reach its end.
constexpr int kExitRunFailed = 1;

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  // Qt takes its own arguments (-platform and the like) out of argv first.
  QApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  pixreel::TWindowStart start;
  std::string error;
  if (!pixreel::ReadWindowStart(args, start, error) || start.Window.Help) {
    const std::string usage = pixreel::WindowUsage();
    if (start.Window.Help) {
      std::fputs(usage.c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "pixreel: %s\n\n%s", error.c_str(), usage.c_str());
    return kExitUsage;
  }
  const pixreel::TWindowArgs& window = start.Window;
  // Unattended, a bad config file is a bad command line: no box waits for
  // a user who is not there.
  if (window.RunInto && !start.ConfigError.empty()) {
    std::fprintf(stderr, "pixreel: %s\n", start.ConfigError.c_str());
    return kExitUsage;
  }
  // The options hold for every run of the window: told once, at its start.
  for (const std::string& warning : pixreel::RunOptionWarnings(start.Options))
    std::fputs(("pixreel: " + warning + "\n").c_str(), stderr);
  if (!pixreel::InstallWindowLanguage(window.Language)) {
    std::fputs("pixreel: the window's translation is missing from the program\n", stderr);
    return kExitRunFailed;
  }
  pixreel::StartSocketSupport();
  {
    pixreel::TfmIndex fmIndex;
    if (window.RunInto) {
      const QString folder = QFile::decodeName(QByteArray::fromStdString(*window.RunInto));
      // A copy each time: the dialog may be asked more than once.
      fmIndex.FolderDialog = [folder] { return QString(folder); };
      fmIndex.ErrorBox = [](const QString& Message) {
        std::fprintf(stderr, "pixreel: %s\n", Message.toUtf8().constData());
      };
    }
    fmIndex.show();
    // After show: the error box of a bad config file over the window.
    pixreel::ApplyWindowStart(start, fmIndex);
    if (window.RunInto)
      // From the event loop, as a click would come: the run's nested waits
      // need it running.
      QTimer::singleShot(0, &fmIndex, [&fmIndex] {
        fmIndex.btnRododClick();
        const bool completed = fmIndex.FRun->LastEnd() == pixreel::TBatchRun::TEnd::Completed;
        QApplication::exit(completed ? 0 : kExitRunFailed);
      });
    status = QApplication::exec();
  }
  pixreel::StopSocketSupport();
  return status;
}
