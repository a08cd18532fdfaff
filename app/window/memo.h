#pragma once
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPoint>
#include <QStringList>

class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QWidget;

namespace pixreel {

// The window's multi-line edit box: a QPlainTextEdit that holds a long
// run's lines in little memory. A paragraph of a text document costs about
// 150 bytes and keeps a layout of a few hundred more once it was shown, so
// the lines added here share paragraphs, kLinesPerBlock at most, broken by
// line separators (U+2028). What a user meets stays that of a paragraph
// per line: toPlainText() and a copy give a line break for each separator,
// a triple click selects one line, Ctrl+K deletes to the end of the line,
// a selection shows past the end of a line as past that of a paragraph,
// and scrolling counts the lines of a paragraph not yet shown.
class TMemo : public QPlainTextEdit {
 public:
  static constexpr int kLinesPerBlock = 64;

  explicit TMemo(QWidget* Parent = nullptr);

  // Lines at the end, as appendPlainText() with them joined by line breaks
  // adds them: after what is there on a line of their own (the first line
  // of an empty memo is its first), the view following when the end was in
  // sight.
  void AddLines(const QStringList& Lines);
  // Empties the memo.
  void ClearLines();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  // Qt's triple click takes the whole paragraph: this one takes the line.
  bool SelectLineAt(const QPoint& Position);
  bool DeleteToEndOfLine();
  void PaintLineEndSelections(QPaintEvent* Event);

  int lines_in_block_ = 0;  // of the last paragraph, while this memo fills it
  QElapsedTimer double_click_;
  QPoint double_click_at_;
};

}  // namespace pixreel
