#include "app/window/window_language.h"

#include <QCoreApplication>
#include <QTranslator>
#include <memory>

// The built-in translations live in the static window library: their
// resource must be registered by name (outside any namespace).
static void InitTranslationResource() { Q_INIT_RESOURCE(pixreel_translations); }

namespace pixreel {

namespace {

// The context of the texts the run sets: it knows nothing of Qt, so the
// window looks them up as they arrive.
constexpr char kRunContext[] = "TBatchRun";

QString RunText(const char* Source) { return QCoreApplication::translate(kRunContext, Source); }

std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

bool ReadWindowLanguage(const std::string& Value, const QLocale& System, TWindowLanguage& Out,
                        std::string& Error) {
  if (Value == "zh") {
    Out = TWindowLanguage::Chinese;
  } else if (Value == "en") {
    Out = TWindowLanguage::English;
  } else if (Value == "auto") {
    Out = System.language() == QLocale::Chinese ? TWindowLanguage::Chinese : TWindowLanguage::English;
  } else {
    Error = " takes en, zh or auto";
    return false;
  }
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

QString ShownCaption(const QString& Caption) { return RunText(Caption.toUtf8().constData()); }

QString ShownStatus(const QString& Status) {
  // The run's three kinds of status text: " 完成", " 正在连接 " and a URL,
  // and "[i/n] 已下载: " with the figures.
  static const QString connecting = QString::fromUtf8(" 正在连接 ");
  static const QString downloaded = QString::fromUtf8(" 已下载: ");
  if (Status.startsWith(connecting)) return RunText(" 正在连接 ") + Status.mid(connecting.size());
  if (Status.startsWith(u'[')) {
    const qsizetype head = Status.indexOf(u']');
    if (head > 0 && Status.mid(head + 1).startsWith(downloaded))
      return Status.left(head + 1) + RunText(" 已下载: ") + Status.mid(head + 1 + downloaded.size());
  }
  return RunText(Status.toUtf8().constData());
}

QString ShownError(const QString& Message) { return RunText(Message.toUtf8().constData()); }

QString FolderDialogTitle() { return QCoreApplication::translate("TfmIndex", "选择保存目录"); }

}  // namespace pixreel
