// pixreel: the batch downloader's window. It takes the run options from its
// config file and its command line, as pixreel-cli does, and applies them
// to its runs.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/frontend/config_file.h"
#include "app/frontend/exit_status.h"
#include "app/frontend/flag_documents.h"
#include "app/frontend/run_report.h"
#include "app/frontend/usage_layout.h"
#include "app/run/options/run_options.h"
#include "app/window/fm_index.h"
#include "app/window/window_language.h"
#include "app/window/window_start.h"
#include "sockets/socket_support.h"

namespace {

using pixreel::kExitSaveFailed;
using pixreel::kExitUsage;

// The manual page and the completion script, from the rows that make the
// usage text.
std::string WindowManualPage() {
  pixreel::TManualPage page;
  page.Program = "pixreel";
  page.Version = PIXREEL_VERSION;
  page.Purpose = "the batch downloader's window";
  page.Synopsis = "[OPTION]...";
  page.Description = {
      "A window that downloads a numbered series of files from a URL pattern, as pixreel-cli(1) does. The "
      "run options of its config file and its command line hold for every run of the window.",
      "Short flags may be bundled (-Lf) and take a value attached (-j16) or as the next argument; long ones "
      "take it as --name=value or --name value.",
  };
  std::vector<const pixreel::TFlagShape*> own = pixreel::Shapes(pixreel::WindowRows());
  const std::vector<const pixreel::TFlagShape*> config = pixreel::Shapes(pixreel::ConfigRows());
  own.insert(own.end(), config.begin(), config.end());
  page.Groups = {{"OPTIONS", "", own},
                 {"RUN OPTIONS", "Options of the run (pixreel-cli takes them too):",
                  pixreel::Shapes(pixreel::RunOptionRows())}};
  // With --run-into, pixreel-cli's.
  page.ExitStatus = {
      {std::to_string(pixreel::kExitOk),
       "the window was closed; with --run-into: every URL was saved or skipped"},
      {std::to_string(kExitSaveFailed),
       "with --run-into: a file could not be saved, or another error ended the run"},
      {std::to_string(kExitUsage), "a usage error"},
      {std::to_string(pixreel::kExitSomeFailed),
       "with --run-into: the run reached its end, but some URL gave no file or an incomplete one, or every "
       "URL "
       "it tried was a miss"},
      {std::to_string(pixreel::kExitStopped), "with --run-into: stopped by the user"},
  };
  page.Files = {{PIXREEL_DESKTOP_ENTRY, "the desktop entry that starts the window"}};
  return pixreel::ManualPageText(page);
}

std::string WindowBashCompletion() {
  std::vector<const pixreel::TFlagShape*> flags = pixreel::Shapes(pixreel::WindowRows());
  for (const auto& more : {pixreel::Shapes(pixreel::ConfigRows()), pixreel::Shapes(pixreel::RunOptionRows())})
    flags.insert(flags.end(), more.begin(), more.end());
  return pixreel::BashCompletionText("pixreel", flags);
}

// The build's own flags, alone on the line (--man, --completion bash): the
// document they ask for, else nothing.
std::optional<std::string> BuildDocument(const std::vector<std::string>& Line) {
  if (Line == std::vector<std::string>{pixreel::kManualFlag}) return WindowManualPage();
  if (Line == std::vector<std::string>{pixreel::kCompletionFlag, "bash"}) return WindowBashCompletion();
  return std::nullopt;
}

// The command line and the config file read into Start, the options'
// warnings told; the exit status when the window is not to open (-h, a
// usage error).
std::optional<int> ReadStart(const std::vector<std::string>& Args, pixreel::TWindowStart& Start) {
  std::string error;
  if (!pixreel::ReadWindowStart(Args, Start, error) || Start.Window.Help) {
    if (Start.Window.Help) {
      std::fputs(pixreel::WindowUsage().c_str(), stdout);
      return 0;
    }
    std::fputs(pixreel::UsageErrorText("pixreel", error).c_str(), stderr);
    return kExitUsage;
  }
  // Unattended, a bad config file is a bad command line: no box waits for
  // a user who is not there.
  if (Start.Window.RunInto && !Start.ConfigError.empty()) {
    std::fprintf(stderr, "pixreel: %s\n", Start.ConfigError.c_str());
    return kExitUsage;
  }
  // The options hold for every run of the window: told once, at its start.
  for (const std::string& warning : pixreel::RunOptionWarnings(Start.Options))
    std::fputs(("pixreel: " + warning + "\n").c_str(), stderr);
  return std::nullopt;
}

// The window until it is closed, or with --run-into until its run has
// ended: the exit status.
int ShowWindow(const pixreel::TWindowStart& Start) {
  const pixreel::TWindowArgs& window = Start.Window;
  pixreel::TfmIndex fmIndex;
  if (window.RunInto) {
    const QString folder = QFile::decodeName(QByteArray::fromStdString(*window.RunInto));
    // A copy each time: the dialog may be asked more than once.
    fmIndex.FolderDialog = [folder] { return QString(folder); };
    fmIndex.ErrorBox = [](const QString& Message) {
      std::fprintf(stderr, "pixreel: %s\n", Message.toUtf8().constData());
    };
    // No one watches the memo: the failures go where pixreel-cli's go.
    fmIndex.OnUrlFailed = [](int64_t Number, const std::string& Url, const std::string& Reason) {
      std::fputs((pixreel::UrlFailureLine(Number, Url, Reason) + "\n").c_str(), stderr);
    };
  }
  fmIndex.show();
  // After show: the error box of a bad config file over the window.
  pixreel::ApplyWindowStart(Start, fmIndex);
  if (window.RunInto)
    // From the event loop, as a click would come: the run's nested waits
    // need it running.
    QTimer::singleShot(0, &fmIndex, [&fmIndex] {
      fmIndex.btnRododClick();
      const pixreel::TBatchRun& run = *fmIndex.FRun;
      if (const std::string summary = pixreel::SummaryAfter(run); !summary.empty())
        std::fputs((summary + "\n").c_str(), stderr);
      QApplication::exit(pixreel::ExitStatus(pixreel::FinishOf(run), run.Summary()));
    });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  // Before Qt needs a display.
  if (const std::optional<std::string> document = BuildDocument({argv + 1, argv + argc})) {
    std::fputs(document->c_str(), stdout);
    return 0;
  }
  // Qt takes its own arguments (-platform and the like) out of argv first.
  QApplication app(argc, argv);
  pixreel::TWindowStart start;
  if (const std::optional<int> status = ReadStart({argv + 1, argv + argc}, start)) return *status;
  if (!pixreel::InstallWindowLanguage(start.Window.Language)) {
    std::fputs("pixreel: the window's translation is missing from the program\n", stderr);
    return kExitSaveFailed;
  }
  pixreel::StartSocketSupport();
  const int status = ShowWindow(start);
  pixreel::StopSocketSupport();
  return status;
}
