#pragma once
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "app/run/options/flag_row.h"

class QLabel;
class QPushButton;

namespace pixreel {

// The config file the settings dialog edits and what holds its fields.
struct TSettingsSource {
  std::string Path;
  // The window reads no config file (--no-config): the dialog says so.
  bool Unread = false;
  // Rows the window's command line gives: it wins, so their fields are
  // shown disabled, with a note.
  std::vector<const TFlagShape*> Given;
};

// The settings dialog: a field for every row of the window's and the run's
// options that IsSetting, grouped as the usage text groups them, each with
// its help as tooltip: a check box for a switch (and a value of one
// choice), a spin box within the bounds of a number, a combo box for a
// list of choices, a line edit for a text (with a chooser for a file or a
// folder), a text box of one value a line for a repeatable row. OK checks
// every field with its row's own reader and writes the file
// (EditConfigText) only when all are good.
class TSettingsDialog : public QDialog {
 public:
  explicit TSettingsDialog(TSettingsSource Source, QWidget* Parent = nullptr);
  ~TSettingsDialog() override;

  // The rows the dialog shows, in the order shown.
  static std::vector<const TFlagShape*> Rows();

  // Row's field (the editor itself), and the text under it that says what
  // is wrong with its value (hidden when nothing is) or that the command
  // line holds it; nullptr for a row the dialog does not show.
  QWidget* Field(const TFlagShape& Row) const;
  QLabel* Problem(const TFlagShape& Row) const;
  QLabel* HeldNote(const TFlagShape& Row) const;
  // What concerns no one field: a file that cannot be read or written,
  // options that do not go together.
  QLabel* Note() const;

  // OK's work: true once the file is written, else false with the
  // problems shown and the file untouched.
  bool Save();
  void accept() override;

 private:
  struct TField;
  void Build();
  QWidget* MakeField(TField& Field);
  QPushButton* MakeChooser(TField& Field, QWidget* Cell);
  TField* Find(const TFlagShape& Row) const;

  TSettingsSource source_;
  std::string text_;  // the file as read
  bool readable_ = true;
  std::vector<std::unique_ptr<TField>> fields_;
  QLabel* note_ = nullptr;
};

}  // namespace pixreel
