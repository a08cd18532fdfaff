#include "app/window/window_language.h"

#include <QCoreApplication>
#include <QTranslator>
#include <memory>
#include <optional>

#include "app/frontend/language_choice.h"
#include "app/run/run_words.h"
#include "base/codepage.h"

// The built-in translations live in the static window library: their
// resource must be registered by name (outside any namespace).
static void InitTranslationResource() { Q_INIT_RESOURCE(pixreel_translations); }

namespace pixreel {

namespace {

// The context of the run's words: it knows nothing of Qt, so the window
// looks them up as the run's state and status arrive.
constexpr char kRunContext[] = "TBatchRun";

QString RunText(const char* Source) { return QCoreApplication::translate(kRunContext, Source); }

QString FromCp(const std::string& Bytes) { return QString::fromStdU16String(ToWide(Bytes)); }

std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

bool ReadWindowLanguage(const std::string& Value, const QLocale& System, TWindowLanguage& Out,
                        std::string& Error) {
  std::optional<TLanguage> choice;
  if (!ReadLanguageChoice(Value, choice, Error)) return false;
  const bool chinese = choice ? *choice == TLanguage::Chinese : System.language() == QLocale::Chinese;
  Out = chinese ? TWindowLanguage::Chinese : TWindowLanguage::English;
  return true;
}

bool InstallWindowLanguage(TWindowLanguage Language) {
  std::unique_ptr<QTranslator>& installed = Installed();
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (Language == TWindowLanguage::Chinese) return true;
  static const bool registered = (InitTranslationResource(), true);
  (void)registered;
  auto translator = std::make_unique<QTranslator>();
  // Built in by the build (app/window/translations), so no install path is
  // looked for.
  if (!translator->load(QStringLiteral(":/i18n/pixreel_en.qm"))) return false;
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}

QString ShownCaption(TRunState State) {
  // Before the first run the button shows the window's own label.
  if (State == TRunState::IdleBeforeFirstRun)
    return QCoreApplication::translate("TfmIndex", CaptionWord(TRunState::IdleBeforeFirstRun));
  if (!Installed()) return FromCp(CaptionText(State));
  return RunText(CaptionWord(State));
}

QString ShownStatus(const TRunStatus& Status) {
  if (!Installed()) return FromCp(StatusText(Status));
  switch (Status.Activity) {
    case TRunStatus::TActivity::Connecting:
      return RunText(kConnectingWord) + FromCp(Status.Url);
    case TRunStatus::TActivity::Receiving:
      return FromCp(ProgressHead(Status.Current, Status.Total)) + RunText(kReceivedWord) +
             FromCp(ProgressFigures(Status.Received, Status.Announced));
    case TRunStatus::TActivity::Done:
      break;
  }
  return RunText(kDoneWord);
}

QString ShownError(const QString& Message) { return RunText(Message.toUtf8().constData()); }

QString FolderDialogTitle() { return QCoreApplication::translate("TfmIndex", "选择保存目录"); }

}  // namespace pixreel
