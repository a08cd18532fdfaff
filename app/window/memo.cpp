#include "app/window/memo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace pixreel {

namespace {

constexpr QChar kLineBreak = QChar::LineSeparator;

int LinesOf(const QTextBlock& Block) { return static_cast<int>(Block.text().count(kLineBreak)) + 1; }

// The plain layout gives a paragraph it has not laid out one line, and
// scrolling steps over such paragraphs by that count: a paragraph of many
// lines would be passed in one step. Each changed paragraph is given its
// lines first (its wrapped lines are counted once it is laid out, as a
// paragraph per line gets them).
class TMemoLayout : public QPlainTextDocumentLayout {
 public:
  using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

 protected:
  void documentChanged(int From, int CharsRemoved, int CharsAdded) override {
    const QTextDocument* doc = document();
    const QTextBlock last = doc->findBlock(qMax(0, From + CharsRemoved + CharsAdded - 1));
    for (QTextBlock block = doc->findBlock(From); block.isValid(); block = block.next()) {
      if (block.isVisible()) {
        const int lines = LinesOf(block);
        if (block.lineCount() < lines) block.setLineCount(lines);
      }
      if (block == last) break;
    }
    QPlainTextDocumentLayout::documentChanged(From, CharsRemoved, CharsAdded);
  }
};

// The line of a paragraph's Text that holds the offset At: where it starts
// and where it ends (at its line separator or at the paragraph's end).
struct TLineSpan {
  int Start;
  int End;
};

TLineSpan LineAt(const QString& Text, int At) {
  int start = At;
  while (start > 0 && Text.at(start - 1) != kLineBreak) --start;
  const qsizetype end = Text.indexOf(kLineBreak, At);
  return {start, end < 0 ? static_cast<int>(Text.size()) : static_cast<int>(end)};
}

}  // namespace

TMemo::TMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
  // Before any text, so that no paragraph has been laid out yet.
  QTextDocument* doc = document();
  auto* layout = new TMemoLayout(doc);
  doc->setDocumentLayout(layout);
  layout->setPaintDevice(viewport());
  setDocument(doc);
}

void TMemo::AddLines(const QStringList& Lines) {
  if (Lines.isEmpty()) return;
  QTextDocument* doc = document();
  // appendPlainText()'s rule: follow when the last paragraph's bottom is
  // in sight.
  const QRectF last = blockBoundingGeometry(doc->lastBlock()).translated(contentOffset());
  const bool follow = isVisible() && last.bottom() <= viewport()->rect().bottom();
  QString text;
  bool first = doc->isEmpty();
  for (const QString& line : Lines) {
    if (!first) {
      if (lines_in_block_ == 0 || lines_in_block_ >= kLinesPerBlock) {
        text += u'\n';
        lines_in_block_ = 0;
      } else {
        text += kLineBreak;
      }
    }
    first = false;
    text += line;
    ++lines_in_block_;
  }
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  end.insertText(text);
  if (follow) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TMemo::ClearLines() {
  clear();
  lines_in_block_ = 0;
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* Event) {
  QPlainTextEdit::mouseDoubleClickEvent(Event);
  if (Event->button() != Qt::LeftButton) return;
  double_click_.start();
  double_click_at_ = Event->position().toPoint();
}

void TMemo::mousePressEvent(QMouseEvent* Event) {
  const bool triple =
      Event->button() == Qt::LeftButton && double_click_.isValid() &&
      double_click_.elapsed() < QApplication::doubleClickInterval() &&
      (Event->position().toPoint() - double_click_at_).manhattanLength() < QApplication::startDragDistance();
  double_click_.invalidate();
  // Qt selects the paragraph and takes the press as its own; the line is
  // put in its place.
  QPlainTextEdit::mousePressEvent(Event);
  if (triple) SelectLineAt(Event->position().toPoint());
}

bool TMemo::SelectLineAt(const QPoint& Position) {
  QTextCursor cursor = cursorForPosition(Position);
  const QTextBlock block = cursor.block();
  const QString text = block.text();
  if (!text.contains(kLineBreak)) return false;
  const TLineSpan line = LineAt(text, cursor.positionInBlock());
  cursor.setPosition(block.position() + line.Start);
  cursor.setPosition(block.position() + line.End, QTextCursor::KeepAnchor);
  // With its line break, as a paragraph's triple click takes its end.
  cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  setTextCursor(cursor);
  return true;
}

void TMemo::keyPressEvent(QKeyEvent* Event) {
  if (Event == QKeySequence::DeleteEndOfLine && !isReadOnly() && DeleteToEndOfLine()) {
    Event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(Event);
}

bool TMemo::DeleteToEndOfLine() {
  QTextCursor cursor = textCursor();
  const QTextBlock block = cursor.block();
  const QString text = block.text();
  const int at = cursor.positionInBlock();
  const qsizetype end = text.indexOf(kLineBreak, at);
  if (end < 0) return false;  // the paragraph's last line: Qt's own
  // Up to the line break, not past it: at a line's end, as at a
  // paragraph's, only a selection goes.
  cursor.setPosition(block.position() + static_cast<int>(end), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  setTextCursor(cursor);
  ensureCursorVisible();
  return true;
}

void TMemo::paintEvent(QPaintEvent* Event) {
  QPlainTextEdit::paintEvent(Event);
  PaintLineEndSelections(Event);
}

// Qt marks a selection that goes on past a paragraph's end with a bar of a
// quarter of the line's height after its last line; the lines that end at
// a line separator get the same.
void TMemo::PaintLineEndSelections(QPaintEvent* Event) {
  const QTextCursor cursor = textCursor();
  if (!cursor.hasSelection()) return;
  QStyleOption option;
  option.initFrom(this);
  if (style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &option, this)) return;
  const int selection_start = cursor.selectionStart();
  const int selection_end = cursor.selectionEnd();
  const QBrush brush =
      palette().brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
  QPainter painter(viewport());
  const QRect clip = Event->rect();
  QPointF offset = contentOffset();
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF bounds = blockBoundingRect(block).translated(offset);
    if (block.isVisible() && bounds.bottom() >= clip.top() && bounds.top() <= clip.bottom()) {
      const int position = block.position();
      const QString text = block.text();
      const QTextLayout* layout = block.layout();
      for (int i = 0; layout && i + 1 < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int end = line.textStart() + line.textLength();  // past its line separator
        if (end < 1 || text.at(end - 1) != kLineBreak) continue;
        if (selection_start < position + end && selection_end >= position + end) {
          const QRectF rect = line.naturalTextRect().translated(offset);
          painter.fillRect(QRectF(rect.right(), rect.top(), rect.height() / 4, rect.height()), brush);
        }
      }
    }
    offset.ry() += bounds.height();
    if (offset.y() > viewport()->rect().height()) break;
  }
}

}  // namespace pixreel
