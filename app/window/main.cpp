// pixreel: the batch downloader's window. It takes the run options on its
// command line, as pixreel-cli does, and applies them to its runs.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/run/options/command_line.h"
#include "app/run/options/environment_rows.h"
#include "app/run/options/run_options.h"
#include "app/window/fm_index.h"
#include "app/window/window_language.h"
#include "sockets/socket_support.h"

namespace {

// A command line the window cannot take: the status pixreel-cli gives for one.
constexpr int kExitUsage = 2;
// An unattended run that did not reach its end.
constexpr int kExitRunFailed = 1;

// The options only the window has: the boxes' texts at start, a run
// without the user (for scripts and timing), and the texts' language.
struct TWindowArgs {
  std::optional<std::string> Pattern;
  std::optional<std::string> Count;
  std::optional<std::string> RunInto;
  pixreel::TWindowLanguage Language = pixreel::TWindowLanguage::Chinese;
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
    TWindowRow lang;
    lang.Long = "--lang";
    lang.Kind = pixreel::TValueKind::Text;
    lang.Value = "LANG";
    lang.Help =
        "the window's texts in LANG: en (English), zh (Chinese,\n"
        "the default) or auto (the system's language: Chinese\n"
        "where it is Chinese, else English); the memo's lines\n"
        "are the run's output and stay as they are";
    lang.Apply = [](TWindowArgs& w, const std::string& v, std::string& e) {
      return pixreel::ReadWindowLanguage(v, QLocale::system(), w.Language, e);
    };
    r.push_back(std::move(lang));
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
  if (!pixreel::InstallWindowLanguage(window.Language)) {
    std::fputs("pixreel: the window's translation is missing from the program\n", stderr);
    return kExitRunFailed;
  }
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
