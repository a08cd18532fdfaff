// pixreel: the batch downloader's window. It takes the run options on its
// command line, as pixreel-cli does, and applies them to its runs.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/run/options/command_line.h"
#include "app/run/options/environment_rows.h"
#include "app/run/options/flag_documents.h"
#include "app/run/options/run_options.h"
#include "app/window/fm_index.h"
#include "sockets/socket_support.h"

namespace {

// A command line the window cannot take: the status pixreel-cli gives for one.
constexpr int kExitUsage = 2;
// An unattended run that did not reach its end.
constexpr int kExitRunFailed = 1;

// The options only the window has: the boxes' texts at start, and a run
// without the user (for scripts and timing).
struct TWindowArgs {
  std::optional<std::string> Pattern;
  std::optional<std::string> Count;
  std::optional<std::string> RunInto;
  bool Help = false;
};

using TWindowRow = pixreel::TFlagRow<TWindowArgs>;

TWindowRow Valued(const char* Long, const char* Value, std::optional<std::string> TWindowArgs::*Field,
                  const char* Help) {
  TWindowRow row;
  row.Long = Long;
  row.Kind = pixreel::TValueKind::Text;
  row.Value = Value;
  row.Help = Help;
  row.Apply = [Field](TWindowArgs& w, const std::string& v, std::string&) {
    w.*Field = v;
    return true;
  };
  return row;
}

const std::vector<TWindowRow>& WindowRows() {
  static const std::vector<TWindowRow> rows = [] {
    std::vector<TWindowRow> r = {
        Valued("--pattern", "TEXT", &TWindowArgs::Pattern, "the address box's text at start"),
        Valued("--count", "TEXT", &TWindowArgs::Count, "the count box's text at start"),
        Valued("--run-into", "FOLDER", &TWindowArgs::RunInto,
               "start a run at once, saving into FOLDER, and quit\n"
               "when it ends (status 0 when it reached its end,\n"
               "else 1; an error goes to standard error, not a box)"),
    };
    TWindowRow help;
    help.Short = "-h";
    help.Long = "--help";
    help.Help = "show this text";
    help.Apply = [](TWindowArgs& w, const std::string&, std::string&) { return w.Help = true; };
    r.push_back(std::move(help));
    return r;
  }();
  return rows;
}

std::string WindowUsage() {
  std::string usage = "Usage: pixreel [OPTIONS]\n\n";
  for (const TWindowRow& row : WindowRows()) usage += pixreel::UsageEntry(row);
  return usage + "\nOptions of the run (pixreel-cli takes them too):\n" + pixreel::RunOptionsUsage() +
         "\n"
         "Short flags may be bundled (-Lf) and take a value attached (-j16) or as\n"
         "the next argument; long ones take it as --name=value or --name value.\n"
         "\n"
         "Environment:\n" +
         pixreel::EnvironmentUsage();
}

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
      "run options on its command line hold for every run of the window.",
      "Short flags may be bundled (-Lf) and take a value attached (-j16) or as the next argument; long ones "
      "take it as --name=value or --name value.",
  };
  page.Groups = {{"OPTIONS", "", pixreel::Shapes(WindowRows())},
                 {"RUN OPTIONS", "Options of the run (pixreel-cli takes them too):",
                  pixreel::Shapes(pixreel::RunOptionRows())}};
  page.ExitStatus = {{"0", "the window was closed (with --run-into: its run reached its end)"},
                     {std::to_string(kExitRunFailed), "with --run-into: the run did not reach its end"},
                     {std::to_string(kExitUsage), "a usage error"}};
  page.Files = {{PIXREEL_DESKTOP_ENTRY, "the desktop entry that starts the window"}};
  return pixreel::ManualPageText(page);
}

std::string WindowBashCompletion() {
  std::vector<const pixreel::TFlagShape*> flags = pixreel::Shapes(WindowRows());
  const std::vector<const pixreel::TFlagShape*> run = pixreel::Shapes(pixreel::RunOptionRows());
  flags.insert(flags.end(), run.begin(), run.end());
  return pixreel::BashCompletionText("pixreel", flags);
}

// False (with the message) for anything that is neither a window option
// nor a run option: the window takes no operand.
bool ParseArguments(const std::vector<std::string>& Args, TWindowArgs& Window, pixreel::TRunOptions& Options,
                    std::string& Error) {
  std::vector<pixreel::TFlag> flags = pixreel::BindFlags(WindowRows(), Window);
  const std::vector<pixreel::TFlag> run = pixreel::BindFlags(pixreel::RunOptionRows(), Options);
  flags.insert(flags.end(), run.begin(), run.end());
  std::vector<std::string> operands;
  if (pixreel::ParseFlags(Args, flags, operands, Error) != pixreel::TFlagsParse::Parsed) return false;
  if (!operands.empty()) {
    Error = "unknown argument " + operands.front();
    return false;
  }
  return pixreel::CheckRunOptions(Options, Error);
}

}  // namespace

int main(int argc, char** argv) {
  // The build's own flags, alone on the line, before Qt needs a display.
  const std::vector<std::string> line(argv + 1, argv + argc);
  if (line == std::vector<std::string>{pixreel::kManualFlag} ||
      line == std::vector<std::string>{pixreel::kCompletionFlag, "bash"}) {
    std::fputs((line.size() == 1 ? WindowManualPage() : WindowBashCompletion()).c_str(), stdout);
    return 0;
  }
  int status = 0;
  // Qt takes its own arguments (-platform and the like) out of argv first.
  QApplication app(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  pixreel::TRunOptions options;
  TWindowArgs window;
  std::string error;
  if (!ParseArguments(args, window, options, error) || window.Help) {
    const std::string usage = WindowUsage();
    if (window.Help) {
      std::fputs(usage.c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "pixreel: %s\n\n%s", error.c_str(), usage.c_str());
    return kExitUsage;
  }
  // The options hold for every run of the window: told once, at its start.
  for (const std::string& warning : pixreel::RunOptionWarnings(options))
    std::fputs(("pixreel: " + warning + "\n").c_str(), stderr);
  pixreel::StartSocketSupport();
  {
    pixreel::TfmIndex fmIndex;
    fmIndex.FRun->FOptions = options;
    if (window.Pattern) fmIndex.edtAddress->setText(QString::fromStdString(*window.Pattern));
    if (window.Count) fmIndex.edtMax->setText(QString::fromStdString(*window.Count));
    if (window.RunInto) {
      const QString folder = QFile::decodeName(QByteArray::fromStdString(*window.RunInto));
      // A copy each time: the dialog may be asked more than once.
      fmIndex.FolderDialog = [folder] { return QString(folder); };
      fmIndex.ErrorBox = [](const QString& Message) {
        std::fprintf(stderr, "pixreel: %s\n", Message.toUtf8().constData());
      };
    }
    fmIndex.show();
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
