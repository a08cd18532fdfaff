#pragma once
#include <QLocale>
#include <QString>
#include <string>

#include "app/run/run_status.h"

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

// The run's state and status as the window shows them. In Chinese, the
// run's default words (run_words.h); with a translation installed, its
// words translated, what the status carries (a URL, the figures) kept.
QString ShownCaption(TRunState State);
QString ShownStatus(const TRunStatus& Status);
// An error the run hands the window: translated when the translation knows
// it, else as it came.
QString ShownError(const QString& Message);

// The folder dialog's title.
QString FolderDialogTitle();

}  // namespace pixreel
