// The memo against what it stands for: a QPlainTextEdit that gets the same
// lines with appendPlainText(), a paragraph per line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWheelEvent>
#include <QWidget>
#include <array>
#include <ostream>
#include <vector>

#include "app/window/memo.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace pixreel {
namespace {

// The window's memo and a plain one side by side, set up alike, with the
// focus elsewhere so that neither shows a text cursor.
class MemoTest : public ::testing::Test {
 protected:
  MemoTest() {
    form_.setFont(QFont("Tahoma", 8));
    form_.setFixedSize(1240, 400);
    for (QPlainTextEdit* memo : {static_cast<QPlainTextEdit*>(memo_), plain_}) {
      memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      memo->setUndoRedoEnabled(false);
      memo->setPlainText("Memo1");
    }
    memo_->setGeometry(8, 39, 602, 310);
    plain_->setGeometry(620, 39, 602, 310);
    focus_->setGeometry(8, 8, 100, 21);
    form_.show();
    focus_->setFocus();
    Drain();
  }

  static void Drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void Add(const QStringList& lines) {
    memo_->AddLines(lines);
    plain_->appendPlainText(lines.join(u'\n'));
    Drain();
  }
  void Clear() {
    memo_->ClearLines();
    plain_->clear();
  }
  // Both memos, each given the same height.
  void SetHeight(int height) {
    memo_->resize(602, height);
    plain_->resize(602, height);
    Drain();
  }
  // The text of the line the viewport shows at y.
  static QString LineAt(QPlainTextEdit* memo, int y) {
    QTextCursor c = memo->cursorForPosition(QPoint(10, y));
    c.movePosition(QTextCursor::StartOfLine);
    c.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    return c.selection().toPlainText();
  }
  static QImage Look(QPlainTextEdit* memo) { return memo->grab().toImage(); }
  static QString Copied(QPlainTextEdit* memo) {
    memo->copy();
    return QGuiApplication::clipboard()->text();
  }
  static void Select(QPlainTextEdit* memo, int from, int to) {
    QTextCursor c(memo->document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    memo->setTextCursor(c);
  }
  static void Click(QPlainTextEdit* memo, QEvent::Type type, QPoint at) {
    QMouseEvent e(type, at, memo->viewport()->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &e);
  }

  QWidget form_;
  TMemo* memo_ = new TMemo(&form_);
  QPlainTextEdit* plain_ = new QPlainTextEdit(&form_);
  QLineEdit* focus_ = new QLineEdit(&form_);
};

// Lines as a run writes them, n URLs' worth from `from` on, with empty
// lines and, unless `short_only`, Chinese lines too long for the width.
QStringList RunLines(int from, int n, bool short_only = false) {
  QStringList lines;
  for (int k = from; k < from + n; ++k) {
    lines << QString("[%1/9000] http://127.0.0.1:8080/t/%1.jpg").arg(k) << "ContentType: image/jpeg"
          << "] Done.";
    if (k % 5 == 0) lines << "";
    if (k % 7 == 0 && !short_only)
      lines << QString::fromUtf8(" 连接失败 ") + QString(40, u'x') + " " + QString(140, u'y');
  }
  return lines;
}

TEST_F(MemoTest, KeepsTheLinesInAFewParagraphs) {
  Clear();
  for (int from = 1; from <= 1000; from += 100) Add(RunLines(from, 100));
  EXPECT_EQ(memo_->toPlainText(), plain_->toPlainText());
  const int lines = static_cast<int>(plain_->document()->blockCount());
  ASSERT_GT(lines, 3000);
  // A paragraph per line costs some hundred bytes a line.
  EXPECT_LE(memo_->document()->blockCount() * 30, lines);
}

TEST_F(MemoTest, LooksSelectsAndCopiesAsAParagraphPerLine) {
  SetHeight(1300);  // more than kLinesPerBlock lines in sight, none scrolled
  struct Case {
    const char* what;
    bool clear;
    std::vector<QStringList> adds;
  };
  const std::array<Case, 6> cases{{
      {"after the text it starts with", false, {RunLines(1, 4)}},
      {"one adding", true, {RunLines(1, 20)}},
      {"many addings", true, {RunLines(1, 3), RunLines(4, 1), {"x"}, RunLines(5, 10), {""}, RunLines(15, 8)}},
      {"empty lines first", true, {{"", "", "a"}, {""}, {"b"}}},
      {"more than a paragraph holds", true, {RunLines(1, 21)}},
      {"after lines of its own", false, {RunLines(31, 2)}},
  }};
  for (const Case& c : cases) {
    if (c.clear) Clear();
    for (const QStringList& lines : c.adds) Add(lines);
    ASSERT_EQ(memo_->toPlainText(), plain_->toPlainText()) << c.what;
    EXPECT_EQ(Look(memo_), Look(plain_)) << c.what;
    const int length = static_cast<int>(plain_->document()->characterCount()) - 1;
    for (const auto& [from, to] :
         std::array<std::pair<int, int>, 4>{{{0, length},
                                             {length / 4, length / 2},
                                             {length / 3, qMin(length, length / 3 + 45)},
                                             {1, length - 1}}}) {
      Select(memo_, from, to);
      Select(plain_, from, to);
      Drain();
      EXPECT_EQ(Look(memo_), Look(plain_)) << c.what << ": " << from << ".." << to;
      EXPECT_EQ(Copied(memo_), Copied(plain_)) << c.what << ": " << from << ".." << to;
    }
    memo_->selectAll();
    plain_->selectAll();
    EXPECT_EQ(Copied(memo_), Copied(plain_)) << c.what;
  }
}

TEST_F(MemoTest, FollowsTheEndAndScrollsLineByLine) {
  Clear();
  // Many lines at a time: most paragraphs are never shown, so never laid
  // out. Their wrapped lines are not known until they are, to either memo,
  // and each counts them in its own steps: the lines here fit the width.
  for (int from = 1; from <= 3000; from += 300) Add(RunLines(from, 300, true));
  const int bottom = memo_->viewport()->height() - 8;
  EXPECT_EQ(LineAt(memo_, bottom), LineAt(plain_, bottom));
  EXPECT_EQ(LineAt(memo_, 2), LineAt(plain_, 2));
  for (int notch = 0; notch < 40; ++notch) {
    for (QPlainTextEdit* memo : {static_cast<QPlainTextEdit*>(memo_), plain_}) {
      const QPoint at = memo->viewport()->rect().center();
      QWheelEvent e(at, memo->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(memo->viewport(), &e);
    }
    Drain();
    ASSERT_EQ(LineAt(memo_, 2), LineAt(plain_, 2)) << "notch " << notch;
  }
}

TEST_F(MemoTest, TripleClickSelectsTheLine) {
  Clear();
  Add(RunLines(1, 6));
  for (const int line : {0, 1, 4, 7}) {
    for (QPlainTextEdit* memo : {static_cast<QPlainTextEdit*>(memo_), plain_}) {
      const QPoint at = memo->cursorRect(QTextCursor(memo->document()->findBlockByLineNumber(0))).center() +
                        QPoint(30, line * memo->fontMetrics().lineSpacing());
      Click(memo, QEvent::MouseButtonPress, at);
      Click(memo, QEvent::MouseButtonRelease, at);
      Click(memo, QEvent::MouseButtonDblClick, at);
      Click(memo, QEvent::MouseButtonRelease, at);
      Click(memo, QEvent::MouseButtonPress, at);
      Click(memo, QEvent::MouseButtonRelease, at);
    }
    EXPECT_FALSE(plain_->textCursor().selection().toPlainText().isEmpty());
    EXPECT_EQ(memo_->textCursor().selection().toPlainText(), plain_->textCursor().selection().toPlainText())
        << "line " << line;
    EXPECT_EQ(memo_->textCursor().selectionStart(), plain_->textCursor().selectionStart()) << "line " << line;
  }
}

TEST_F(MemoTest, CtrlKDeletesToTheEndOfTheLine) {
  // X11's key (the offscreen platform has none; the suite runs under Xvfb
  // too).
  const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::DeleteEndOfLine);
  if (keys.isEmpty()) GTEST_SKIP() << "no key deletes to the end of a line on this platform";
  const QKeyCombination key = keys.front()[0];
  Clear();
  Add(RunLines(1, 6));
  // From inside a line, at its last character and at its end.
  for (const int at : {5, 37, 38, 40}) {
    for (QPlainTextEdit* memo : {static_cast<QPlainTextEdit*>(memo_), plain_}) {
      QTextCursor c(memo->document());
      c.setPosition(at);
      memo->setTextCursor(c);
      QKeyEvent e(QEvent::KeyPress, key.key(), key.keyboardModifiers());
      QApplication::sendEvent(memo, &e);
    }
    EXPECT_EQ(memo_->toPlainText(), plain_->toPlainText()) << "at " << at;
    EXPECT_EQ(memo_->textCursor().position(), plain_->textCursor().position()) << "at " << at;
  }
}

}  // namespace
}  // namespace pixreel
