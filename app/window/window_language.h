#pragma once
#include <QLocale>
#include <QString>
#include <string>

namespace pixreel {

// The window's texts are written in Chinese; English comes from a Qt
// translation built into the program. The run's memo lines are its output
// and are never translated.
enum class TWindowLanguage { Chinese, English };

// What --lang takes: "zh" (the texts as written), "en", or "auto": Chinese
// when System speaks Chinese, else English, the one translation there is.
// False (with the words after the flag's name in Error) for anything else.
bool ReadWindowLanguage(const std::string& Value, const QLocale& System, TWindowLanguage& Out,
                        std::string& Error);

// Puts Language's translation into the running application (Chinese takes
// any out again), for the windows made after it. False when the built-in
// translation cannot be loaded.
bool InstallWindowLanguage(TWindowLanguage Language);

// The texts the run hands the window, as the window shows them: its fixed
// words translated, what it put around them (a URL, the figures) kept.
// Without a translation each comes back as it went in.
QString ShownCaption(const QString& Caption);
QString ShownStatus(const QString& Status);
QString ShownError(const QString& Message);

// The folder dialog's title.
QString FolderDialogTitle();

}  // namespace pixreel
