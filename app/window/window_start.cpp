/*
 * Turns the window's command line and config file into a TWindowStart, then hands its options and
 * texts to a TfmIndex. The window's rows are bound to Start.Window and the run's rows to
 * Start.Options, so parsing fills both in one pass. The saved Args are the state that ties start
 * to later: once the settings dialog is accepted, the same arguments are parsed again over the
 * changed file. ReadWindowStart must fill Start before ApplyWindowStart uses it, and
 * ApplyWindowStart sets up the dialog that leads to ApplyChangedConfig.
 */
#include "app/window/window_start.h"

#include <QByteArray>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <algorithm>
#include <string_view>

#include "app/frontend/command_line.h"
#include "app/frontend/config_file.h"
#include "app/frontend/environment_rows.h"
#include "app/frontend/usage_layout.h"
#include "app/run/options/row_builders.h"
#include "app/window/fm_index.h"
#include "app/window/settings_dialog.h"

namespace pixreel {

namespace {

using TWindowRow = TFlagRow<TWindowArgs>;

// The window's rows, written with the shared builders.
struct TWindowTable : TRowBuilders<TWindowArgs> {
  static std::vector<TWindowRow> Make();
};

// Being a member of a struct derived from TRowBuilders lets the table name the builders without
// qualification.
std::vector<TWindowRow> TWindowTable::Make() {
  return {
      // The boxes hold them: no settings.
      OneOff(AnyText(nullptr, "--pattern", "TEXT", &TWindowArgs::Pattern, "the address box's text at start")),
      OneOff(AnyText(nullptr, "--count", "TEXT", &TWindowArgs::Count, "the count box's text at start")),
      // A config file that runs and quits would leave no window to open.
      CommandLineOnly(AnyText(nullptr, "--run-into", "FOLDER", &TWindowArgs::RunInto,
                              "start a run at once, saving into FOLDER, and quit\n"
                              "when it ends, with pixreel-cli's exit status; its\n"
                              "failed URLs, summary and error go to standard\n"
                              "error, not a box")),
      WithChoices(Text(nullptr, "--lang", "LANG",
                       "the window's texts in LANG: en (English), zh (Chinese,\n"
                       "the default) or auto (the system's language: Chinese\n"
                       "where it is Chinese, else English); the memo's lines\n"
                       "are the run's output and stay as they are",
                       [](TWindowArgs& w, const std::string& v, std::string& e) {
                         // The system's language is looked up when the flag is parsed, so "auto"
                         // is already settled as Chinese or English in w.Language.
                         return ReadWindowLanguage(v, QLocale::system(), w.Language, e);
                       }),
                  {"zh", "en", "auto"}),
      CommandLineOnly(Switch("-h", "--help", &TWindowArgs::Help, "show this text")),
  };
}

// What the command line says before any of it is taken: the rows it
// gives and the config file it chooses. Called once it is known to parse.
void NoteCommandLine(const std::vector<std::string>& Args, TWindowStart& Start) {
  // Only None and File are taken from this pass; the other flags just record that they occurred.
  TConfigChoice choice;
  std::vector<TFlag> flags = BindFlags(ConfigRows(), choice);
  auto note = [&Start](const TFlagShape& Row) {
    return TFlag{&Row, [&Start, &Row](const std::string&, std::string&) {
                   // Rows are compared by address, so a flag given twice, as in --count 5 --count
                   // 9, is listed once.
                   if (std::find(Start.Given.begin(), Start.Given.end(), &Row) == Start.Given.end())
                     Start.Given.push_back(&Row);
                   return true;
                 }};
  };
  for (const TWindowRow& row : WindowRows()) flags.push_back(note(row));
  for (const TOptionRow& row : RunOptionRows()) flags.push_back(note(row));
  std::vector<std::string> operands;
  std::string error;
  (void)ParseFlags(Args, flags, operands, error);
  Start.Args = Args;
  Start.ConfigUnread = choice.None;
  // None wins over File: with both set, the path is still the default one.
  Start.ConfigPath = choice.None ? DefaultConfigPath() : choice.File.value_or(DefaultConfigPath());
}

}  // namespace

// Built once and kept for the program's life: Start.Given and the bound flags hold pointers to
// these rows, so the vector must not change after it is made.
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

namespace {

// ReadWindowStart; read again after Before, the patterns of -i are
// Before's: a list read from standard input cannot be read twice.
bool ReadStart(const std::vector<std::string>& Args, TWindowStart& Start, std::string& Error,
               const TWindowStart* Before) {
  std::vector<TFlag> flags = BindFlags(WindowRows(), Start.Window);
  std::vector<TFlag> run = BindFlags(RunOptionRows(), Start.Options);
  // On a second read the flag still parses but its value is dropped. This must be done before the
  // run's flags are copied into flags below, or the copy would keep the reading Take.
  if (Before)
    for (TFlag& flag : run)
      if (flag.Shape->Long == std::string_view("--input-file"))
        flag.Take = [](const std::string&, std::string&) { return true; };
  flags.insert(flags.end(), run.begin(), run.end());
  std::vector<std::string> operands;
  switch (ParseFlagsWithConfig(Args, flags, operands, Error)) {
    case TConfigParse::BadCommand:
      return false;
    case TConfigParse::BadConfig: {
      // The command line alone, for -h and --run-into: none of the file's
      // lines before the bad one count.
      Start = {};
      // Resetting Start assigns in place, so the flags bound to its Window and Options stay valid
      // for the second parse. The message is moved out first because that parse reports through
      // Error too.
      Start.ConfigError = std::move(Error);
      Error.clear();
      TConfigChoice choice;
      // ParseFlags alone does not know the config rows, so they are added here; otherwise a
      // --config on the command line would count as an unknown flag.
      const std::vector<TFlag> config = BindFlags(ConfigRows(), choice);
      flags.insert(flags.end(), config.begin(), config.end());
      // The first parse may have left operands here, which would be counted twice.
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
  // Comes after the switch, since the reset for a bad config would wipe Args, Given and the path.
  NoteCommandLine(Args, Start);
  if (Before) Start.Options.InputPatterns = Before->Options.InputPatterns;
  return CheckRunOptions(Start.Options, Error);
}

}  // namespace

bool ReadWindowStart(const std::vector<std::string>& Args, TWindowStart& Start, std::string& Error) {
  return ReadStart(Args, Start, Error, nullptr);
}

void ApplyWindowStart(const TWindowStart& Start, TfmIndex& Window) {
  // Start is copied because the handler outlives this call, while Window is held by reference. It
  // is set before the early return below, so a bad config file can still be edited from the
  // dialog.
  Window.ShowSettings = [Start, &Window] {
    TSettingsDialog dialog({.Path = Start.ConfigPath, .Unread = Start.ConfigUnread, .Given = Start.Given},
                           &Window);
    if (dialog.exec() == QDialog::Accepted) ApplyChangedConfig(Start, Window);
  };
  if (!Start.ConfigError.empty()) {
    Window.btnRodod->setEnabled(false);
    if (Window.ErrorBox) Window.ErrorBox(QFile::decodeName(QByteArray::fromStdString(Start.ConfigError)));
    return;
  }
  Window.FRun->FOptions = Start.Options;
  // An absent flag leaves the box as it is, while one given an empty text clears it.
  if (Start.Window.Pattern) Window.edtAddress->setText(QString::fromStdString(*Start.Window.Pattern));
  if (Start.Window.Count) Window.edtMax->setText(QString::fromStdString(*Start.Window.Count));
}

void ApplyChangedConfig(const TWindowStart& Start, TfmIndex& Window) {
  TWindowStart again;
  std::string error;
  // A failure of the whole read, such as file options that clash with the command line's, is shown
  // the same way as a bad config line.
  if (!ReadStart(Start.Args, again, error, &Start)) again.ConfigError = error;
  const bool good = again.ConfigError.empty();
  // On failure FOptions keeps its earlier value, and the disabled button keeps the user from
  // starting a run with it.
  Window.btnRodod->setEnabled(good);
  if (good)
    Window.FRun->FOptions = again.Options;
  else if (Window.ErrorBox)
    Window.ErrorBox(QFile::decodeName(QByteArray::fromStdString(again.ConfigError)));
}

}  // namespace pixreel
