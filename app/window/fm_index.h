#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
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

namespace pixreel {

// Where the folder dialog opens: the user's desktop folder where one
// exists, else the home folder; never the working directory, so that an
// at once accepted dialog does not save wherever the program was started.
QString FolderDialogStart();

// The main window: the batch run's front end on Qt widgets.
class TfmIndex : public QWidget, public IBatchView {
 public:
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
  // Told every text the status panel shows, in order.
  std::function<void(const QString& Text)> OnStatusText;

  void btnRododClick();

  // IBatchView
  void SetButtonCaption(const std::string& Caption) override;
  void SetButtonEnabled(bool Enabled) override;
  void ClearMemo() override;
  void AddMemoLine(const std::string& Line) override;
  void SetStatusText(const std::string& Text) override;
  std::string PatternText() override;
  std::string CountText() override;
  bool Padding() override;
  bool ChooseFolder(std::string& Folder) override;
  void ShowError(const std::string& Message) override;
  void ProcessMessages() override;

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  void FormCreate();
  void FormDestroy();
  void ShowStatus(const QString& Text);

  bool centred_ = false;
};

}  // namespace pixreel
