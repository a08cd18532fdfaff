#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>
#include <vector>

#include "app/window/fm_index.h"
#include "engine/worker/message_pump.h"
#include "support/code_page_guard.h"
#include "support/loopback_server.h"
#include "support/run_scenarios.h"
#include "support/temp_dir.h"

// Failure messages show texts, not UTF-16 code units.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace pixreel {

// A shown window whose folder dialog answers a fresh folder and whose error
// box records the messages, next to a scripted server.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    ClearTerminateRequest();
    fm_.FolderDialog = [this] { return folder_; };
    fm_.ErrorBox = [this](const QString& m) {
      errors_ << m;
      button_at_error_ << fm_.btnRodod->text() + (fm_.btnRodod->isEnabled() ? "" : " (disabled)");
      memo_at_error_ << MemoLines();
      status_at_error_ << fm_.StatusPanel->text();
    };
    fm_.OnStatusText = [this](const QString& t) { status_history_ << t; };
    fm_.show();
  }
  ~WindowTest() override { ClearTerminateRequest(); }

  static QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
  static QStringList Q(const std::vector<std::string>& utf8) {
    QStringList list;
    for (const auto& s : utf8) list << Q(s);
    return list;
  }

  // Fills in the pattern and count, then clicks the button: returns when
  // the run does.
  void Start(const std::string& pattern, const std::string& count) {
    fm_.edtAddress->setText(Q(pattern));
    fm_.edtMax->setText(Q(count));
    fm_.btnRodod->click();
  }
  QStringList MemoLines() const { return fm_.Memo1->toPlainText().split('\n'); }
  // Delivers what is still queued, such as a late progress hand-over.
  static void Drain() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }

  test::CodePageGuard cp_{"UTF-8"};
  test::LoopbackServer server_;
  test::TempDir dir_;
  QString folder_ = Q(dir_.Str());
  QStringList errors_;
  QStringList button_at_error_;       // the button as each error box shows
  QList<QStringList> memo_at_error_;  // the memo's lines as each error box shows
  QStringList status_at_error_;       // the status panel as each error box shows
  QStringList status_history_;
  TfmIndex fm_;
};

}  // namespace pixreel
