#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/run/batch_run.h"
#include "app/run/batch_view.h"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QStatusBar;
class QTimer;
class QUrl;

namespace pixreel {

class TMemo;

// Where the folder dialog opens: the user's desktop folder where one
// exists, else the home folder; never the working directory, so that an
// at once accepted dialog does not save wherever the program was started.
QString FolderDialogStart();

// The main window: the batch run's front end on Qt widgets. Its texts, and
// the captions, status texts and errors the run sets, are shown in the
// language installed before it is made (window_language.h). Memo lines and
// status texts wait and are shown together at most about 30 times a second
// (kShowIntervalMs), so that a fast run is not spent repainting; each line
// still appears, in order, and what waits is shown before the button
// changes, before a box or a dialog, and when a click's run returns.
class TfmIndex : public QWidget, public IBatchView {
 public:
  static constexpr int kShowIntervalMs = 33;

  explicit TfmIndex(QWidget* Parent = nullptr);
  ~TfmIndex() override;

  // The controls, owned by the window.
  QPushButton* btnRodod = nullptr;
  QLineEdit* edtAddress = nullptr;
  QLineEdit* edtMax = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QCheckBox* cbxPadding = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusPanel = nullptr;  // the status bar's one panel

  std::unique_ptr<TBatchRun> FRun;

  // Replaceable dialogs. FolderDialog returns the chosen folder, or an
  // empty text when the user cancels; ErrorBox shows one error message.
  std::function<QString()> FolderDialog;
  std::function<void(const QString& Message)> ErrorBox;
  // Told every status text as the run sets it, in order and as shown (in
  // the window's language; the panel shows the newest of them when what
  // waits is shown).
  std::function<void(const QString& Text)> OnStatusText;
  // Told every URL that gave nothing to save, as IBatchView::UrlFailed.
  std::function<void(int64_t Number, const std::string& Url, const std::string& Reason)> OnUrlFailed;

  // The settings dialog, from the memo's menu and Ctrl+, while no run is
  // under way (memo_menu.h); none: not offered.
  std::function<void()> ShowSettings;
  // Shows a folder in the desktop's file manager (QDesktopServices).
  std::function<bool(const QUrl& Folder)> OpenFolder;
  // The folder of the last run, and the URLs that failed in it, in order.
  const QString& LastFolder() const { return last_folder_; }
  const QStringList& FailedUrls() const { return failed_urls_; }

  void btnRododClick();

  // IBatchView
  void ShowRunState(TRunState State) override;
  void ClearMemo() override;
  void AddMemoLine(const std::string& Line) override;
  void ShowStatus(const TRunStatus& Status) override;
  std::string PatternText() override;
  std::string CountText() override;
  bool Padding() override;
  bool ChooseFolder(std::string& Folder) override;
  void ShowError(const std::string& Message) override;
  void ProcessMessages() override;
  void UrlFailed(int64_t Number, const std::string& Url, const std::string& Reason) override;

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  // The constructor's steps: the button, the edits, the memo and the check
  // box in tab order, then the status bar with its panel.
  void MakeControls();
  void MakeStatusBar();
  void FormCreate();
  void FormDestroy();
  // Shows what waits, now or within kShowIntervalMs of the last showing.
  void ShowSoon();
  void ShowWaiting();

  TMemo* memo_ = nullptr;  // Memo1, with the lines' own interface
  bool centred_ = false;
  QStringList waiting_lines_;
  std::optional<QString> waiting_status_;
  QElapsedTimer shown_;  // since what waited was last shown
  QTimer* show_timer_ = nullptr;
  QString last_folder_;
  QStringList failed_urls_;
};

}  // namespace pixreel
