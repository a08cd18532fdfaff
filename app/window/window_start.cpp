#include "app/window/window_start.h"

#include <QByteArray>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include "app/frontend/command_line.h"
#include "app/frontend/config_file.h"
#include "app/frontend/environment_rows.h"
#include "app/frontend/usage_layout.h"
#include "app/run/options/row_builders.h"
#include "app/window/fm_index.h"

namespace pixreel {

namespace {

using TWindowRow = TFlagRow<TWindowArgs>;

// The window's rows, written with the shared builders.
struct TWindowTable : TRowBuilders<TWindowArgs> {
  static std::vector<TWindowRow> Make();
};

std::vector<TWindowRow> TWindowTable::Make() {
  return {
      AnyText(nullptr, "--pattern", "TEXT", &TWindowArgs::Pattern, "the address box's text at start"),
      AnyText(nullptr, "--count", "TEXT", &TWindowArgs::Count, "the count box's text at start"),
      // A config file that runs and quits would leave no window to open.
      CommandLineOnly(AnyText(nullptr, "--run-into", "FOLDER", &TWindowArgs::RunInto,
                              "start a run at once, saving into FOLDER, and quit\n"
                              "when it ends, with pixreel-cli's exit status; its\n"
                              "failed URLs, summary and error go to standard\n"
                              "error, not a box")),
      Text(nullptr, "--lang", "LANG",
           "the window's texts in LANG: en (English), zh (Chinese,\n"
           "the default) or auto (the system's language: Chinese\n"
           "where it is Chinese, else English); the memo's lines\n"
           "are the run's output and stay as they are",
           [](TWindowArgs& w, const std::string& v, std::string& e) {
             return ReadWindowLanguage(v, QLocale::system(), w.Language, e);
           }),
      CommandLineOnly(Switch("-h", "--help", &TWindowArgs::Help, "show this text")),
  };
}

}  // namespace

const std::vector<TWindowRow>& WindowRows() {
  static const std::vector<TWindowRow> rows = TWindowTable::Make();
  return rows;
}

std::string WindowUsage() {
  std::string usage = "Usage: pixreel [OPTIONS]\n\n";
  for (const TWindowRow& row : WindowRows()) usage += UsageEntry(row);
  for (const auto& row : ConfigRows()) usage += UsageEntry(row);
  return usage + "\nOptions of the run (pixreel-cli takes them too):\n" + RunOptionsUsage() +
         "\n"
         "Short flags may be bundled (-Lf) and take a value attached (-j16) or as\n"
         "the next argument; long ones take it as --name=value or --name value.\n"
         "\n" +
         ConfigUsage() +
         "\n"
         "Environment:\n" +
         EnvironmentUsage();
}

bool ReadWindowStart(const std::vector<std::string>& Args, TWindowStart& Start, std::string& Error) {
  std::vector<TFlag> flags = BindFlags(WindowRows(), Start.Window);
  const std::vector<TFlag> run = BindFlags(RunOptionRows(), Start.Options);
  flags.insert(flags.end(), run.begin(), run.end());
  std::vector<std::string> operands;
  switch (ParseFlagsWithConfig(Args, flags, operands, Error)) {
    case TConfigParse::BadCommand:
      return false;
    case TConfigParse::BadConfig: {
      // The command line alone, for -h and --run-into: none of the file's
      // lines before the bad one count.
      Start = {};
      Start.ConfigError = std::move(Error);
      Error.clear();
      TConfigChoice choice;
      const std::vector<TFlag> config = BindFlags(ConfigRows(), choice);
      flags.insert(flags.end(), config.begin(), config.end());
      operands.clear();
      if (ParseFlags(Args, flags, operands, Error) != TFlagsParse::Parsed) return false;
      break;
    }
    case TConfigParse::Parsed:
      break;
  }
  if (!operands.empty()) {
    Error = "unknown argument " + operands.front();
    return false;
  }
  return CheckRunOptions(Start.Options, Error);
}

void ApplyWindowStart(const TWindowStart& Start, TfmIndex& Window) {
  if (!Start.ConfigError.empty()) {
    Window.btnRodod->setEnabled(false);
    if (Window.ErrorBox) Window.ErrorBox(QFile::decodeName(QByteArray::fromStdString(Start.ConfigError)));
    return;
  }
  Window.FRun->FOptions = Start.Options;
  if (Start.Window.Pattern) Window.edtAddress->setText(QString::fromStdString(*Start.Window.Pattern));
  if (Start.Window.Count) Window.edtMax->setText(QString::fromStdString(*Start.Window.Count));
}

}  // namespace pixreel
