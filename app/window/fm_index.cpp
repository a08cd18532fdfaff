#include "app/window/fm_index.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>

#include "app/window/memo.h"
#include "app/window/memo_menu.h"
#include "app/window/window_language.h"
#include "base/codepage.h"
#include "engine/worker/message_pump.h"

// The icon lives in the static window library: its resource must be
// registered by name (outside any namespace).
static void InitIconResource() { Q_INIT_RESOURCE(pixreel_icons); }

namespace pixreel {

namespace {

QString FromCp(const std::string& Bytes) { return QString::fromStdU16String(ToWide(Bytes)); }
std::string ToCp(const QString& Text) { return FromWide(Text.toStdU16String()); }

constexpr Qt::WindowFlags kFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

}  // namespace

QString FolderDialogStart() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return desktop;
  return QDir::homePath();
}

TfmIndex::TfmIndex(QWidget* Parent) : QWidget(Parent, kFlags) {
  setObjectName("fmIndex");
  setWindowTitle("Quelmar.Pixreel");
  InitIconResource();
  setWindowIcon(QIcon(QStringLiteral(":/icons/pixreel.svg")));
  setFixedSize(620, 376);
  setFont(QFont("Tahoma", 8));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);

  MakeControls();
  MakeStatusBar();

  QObject::connect(btnRodod, &QPushButton::clicked, this, [this] { btnRododClick(); });

  FolderDialog = [this] {
    return QFileDialog::getExistingDirectory(this, FolderDialogTitle(), FolderDialogStart(),
                                             QFileDialog::ShowDirsOnly);
  };
  ErrorBox = [this](const QString& Message) { QMessageBox::critical(this, windowTitle(), Message); };
  OpenFolder = [](const QUrl& Folder) { return QDesktopServices::openUrl(Folder); };
  MakeMemoMenu(*this);

  show_timer_ = new QTimer(this);
  show_timer_->setSingleShot(true);
  QObject::connect(show_timer_, &QTimer::timeout, this, [this] { ShowWaiting(); });

  FormCreate();
}

void TfmIndex::MakeControls() {
  // Created in tab order, so the focus chain already follows it.
  btnRodod = new QPushButton(ShownCaption(TRunState::IdleBeforeFirstRun), this);
  btnRodod->setObjectName("btnRodod");
  btnRodod->setGeometry(535, 8, 75, 25);

  edtAddress = new QLineEdit("(*).jpg", this);
  edtAddress->setObjectName("edtAddress");
  edtAddress->setGeometry(8, 10, 397, 21);

  edtMax = new QLineEdit("100", this);
  edtMax->setObjectName("edtMax");
  edtMax->setGeometry(411, 10, 45, 21);

  memo_ = new TMemo(this);
  Memo1 = memo_;
  Memo1->setObjectName("Memo1");
  Memo1->setGeometry(8, 39, 602, 310);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setTabChangesFocus(true);
  Memo1->setPlainText("Memo1");
  // A run's lines are its output, not edits to take back: an undo stack of
  // them would grow with every URL.
  Memo1->setUndoRedoEnabled(false);

  cbxPadding = new QCheckBox(QCoreApplication::translate("TfmIndex", "补零"), this);
  cbxPadding->setObjectName("cbxPadding");
  cbxPadding->setGeometry(474, 12, 55, 17);

  setTabOrder(btnRodod, edtAddress);
  setTabOrder(edtAddress, edtMax);
  setTabOrder(edtMax, Memo1);
  setTabOrder(Memo1, cbxPadding);
}

void TfmIndex::MakeStatusBar() {
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setGeometry(0, 357, 620, 19);
  StatusBar1->setSizeGripEnabled(false);  // the window has a fixed size
  StatusPanel = new QLabel(StatusBar1);
  StatusPanel->setObjectName("StatusPanel");
  StatusBar1->addPermanentWidget(StatusPanel, 1);
}

TfmIndex::~TfmIndex() { FormDestroy(); }

void TfmIndex::FormCreate() { FRun = std::make_unique<TBatchRun>(*this); }

void TfmIndex::FormDestroy() { FRun.reset(); }

void TfmIndex::btnRododClick() {
  FRun->Click();
  ShowWaiting();
  // A close asked for during the run waited for its end.
  if (TerminateRequested() && !FRun->InRun()) close();
}

void TfmIndex::closeEvent(QCloseEvent* Event) {
  if (FRun && FRun->InRun()) {
    // The run is inside a nested wait on this stack: ending now would pull
    // the window from under it. Close once it has returned.
    Event->ignore();
    NoteTerminateRequest();
    return;
  }
  Event->accept();
}

void TfmIndex::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (centred_) return;
  centred_ = true;
  if (QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfmIndex::ShowRunState(TRunState State) {
  // The lines before a run's end come before its button does.
  ShowWaiting();
  btnRodod->setText(ShownCaption(State));
  btnRodod->setEnabled(TakesClick(State));
}

void TfmIndex::ClearMemo() {
  // Lines still waiting would be cleared with the rest.
  waiting_lines_.clear();
  memo_->ClearLines();
}

void TfmIndex::AddMemoLine(const std::string& Line) {
  waiting_lines_ << FromCp(Line);
  ShowSoon();
}

void TfmIndex::ShowStatus(const TRunStatus& Status) {
  // Worded here, not in the run: the run stays free of Qt.
  const QString text = ShownStatus(Status);
  waiting_status_ = text;
  ShowSoon();
  if (OnStatusText) OnStatusText(text);
}

void TfmIndex::ShowSoon() {
  if (show_timer_->isActive()) return;
  const qint64 since = shown_.isValid() ? shown_.elapsed() : kShowIntervalMs;
  if (since >= kShowIntervalMs)
    ShowWaiting();
  else
    show_timer_->start(kShowIntervalMs - static_cast<int>(since));
}

void TfmIndex::ShowWaiting() {
  show_timer_->stop();
  shown_.start();
  if (!waiting_lines_.isEmpty()) {
    // Appended one by one, an empty line reaches an empty memo as nothing.
    if (Memo1->document()->isEmpty())
      while (!waiting_lines_.isEmpty() && waiting_lines_.front().isEmpty()) waiting_lines_.removeFirst();
    // One append for all: the new lines are laid out when shown, not one
    // by one as they come, and the memo is repainted once.
    memo_->AddLines(waiting_lines_);
    waiting_lines_.clear();
  }
  if (waiting_status_) {
    StatusPanel->setText(*waiting_status_);
    waiting_status_.reset();
  }
}

std::string TfmIndex::PatternText() { return ToCp(edtAddress->text()); }

std::string TfmIndex::CountText() { return ToCp(edtMax->text()); }

bool TfmIndex::Padding() { return cbxPadding->isChecked(); }

bool TfmIndex::ChooseFolder(std::string& Folder) {
  ShowWaiting();
  const QString path = FolderDialog ? FolderDialog() : QString();
  if (path.isEmpty()) return false;
  // A run begins: the one before is no longer the last.
  last_folder_ = path;
  failed_urls_.clear();
  // A path, not a text: the file system's bytes, whatever the code page.
  Folder = QFile::encodeName(path).toStdString();
  return true;
}

void TfmIndex::ShowError(const std::string& Message) {
  // The box comes after the memo's last lines.
  ShowWaiting();
  if (ErrorBox) ErrorBox(ShownError(FromCp(Message)));
}

void TfmIndex::UrlFailed(int64_t Number, const std::string& Url, const std::string& Reason) {
  failed_urls_ << FromCp(Url);
  if (OnUrlFailed) OnUrlFailed(Number, Url, Reason);
}

void TfmIndex::ProcessMessages() {
  if (show_timer_->isActive() && shown_.elapsed() >= kShowIntervalMs) ShowWaiting();
  QCoreApplication::processEvents();
}

}  // namespace pixreel
