#include "app/window/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <optional>

#include "app/frontend/config_edit.h"
#include "app/frontend/config_file.h"
#include "app/frontend/usage_layout.h"
#include "app/run/options/run_options.h"
#include "app/run/options/value_readers.h"
#include "app/window/window_start.h"

namespace pixreel {

namespace {

QString Tr(const char* Source) { return QCoreApplication::translate("TSettingsDialog", Source); }
QString FromUtf8(const std::string& Text) { return QString::fromStdString(Text); }
std::string ToUtf8(const QString& Text) { return Text.toStdString(); }
QString PathText(const std::string& Path) { return QFile::decodeName(QByteArray::fromStdString(Path)); }

// A number as the command line writes it: "2.5", "0", never "1e+09".
std::string NumberText(double Value) {
  QString text = QLocale::c().toString(Value, 'f', 3);
  while (text.endsWith('0')) text.chop(1);
  if (text.endsWith('.')) text.chop(1);
  return ToUtf8(text);
}

// Value of Row read as its row reads it, into Window and Options: the
// words of what is wrong with it, else empty.
std::string TakeValue(const TFlagShape& Row, const std::string& Value, const std::string& Path,
                      TWindowArgs& Window, TRunOptions& Options) {
  std::vector<TFlag> flags = BindFlags(WindowRows(), Window);
  const std::vector<TFlag> run = BindFlags(RunOptionRows(), Options);
  flags.insert(flags.end(), run.begin(), run.end());
  for (const TFlag& flag : flags)
    if (flag.Shape == &Row) return ConfigValueProblem(flag, Value, Path);
  return {};
}

// The same into targets of its own.
std::string ValueProblem(const TFlagShape& Row, const std::string& Value, const std::string& Path) {
  TWindowArgs window;
  TRunOptions options;
  return TakeValue(Row, Value, Path, window, options);
}

// A spin box whose values past its numbers are words (--per-host auto).
class TWordSpinBox : public QSpinBox {
 public:
  TWordSpinBox(std::vector<std::string> Words, int LastNumber, QWidget* Parent)
      : QSpinBox(Parent), words_(std::move(Words)), last_(LastNumber) {}

 protected:
  QString textFromValue(int Value) const override {
    if (Value > last_) return FromUtf8(words_[static_cast<size_t>(Value - last_ - 1)]);
    return QSpinBox::textFromValue(Value);
  }
  int valueFromText(const QString& Text) const override {
    for (size_t i = 0; i < words_.size(); ++i)
      if (Text == FromUtf8(words_[i])) return last_ + 1 + static_cast<int>(i);
    return QSpinBox::valueFromText(Text);
  }
  QValidator::State validate(QString& Text, int& Pos) const override {
    for (const std::string& word : words_) {
      const QString w = FromUtf8(word);
      if (Text == w) return QValidator::Acceptable;
      if (w.startsWith(Text)) return QValidator::Intermediate;
    }
    return QSpinBox::validate(Text, Pos);
  }

 private:
  std::vector<std::string> words_;
  int last_;
};

// A field's editor and the values it says now, as the file is to hold them.
struct TEditor {
  QWidget* Widget = nullptr;
  std::function<std::vector<std::string>()> Values;
};

std::vector<std::string> Single(std::optional<std::string> Value) {
  return Value ? std::vector<std::string>{*Value} : std::vector<std::string>{};
}

// Empty is not set.
std::vector<std::string> UnlessEmpty(std::string Value) {
  return Single(Value.empty() ? std::nullopt : std::optional(std::move(Value)));
}

// A switch, or a value of one choice: on or off.
TEditor MakeCheckBox(const TFlagShape& Row, const std::vector<std::string>& Given, QWidget* Cell) {
  auto* box = new QCheckBox(Cell);
  box->setChecked(!Given.empty());
  const std::string on = Row.Choices.empty() ? std::string() : Row.Choices.front();
  return {box,
          [box, on] { return box->isChecked() ? std::vector<std::string>{on} : std::vector<std::string>{}; }};
}

// A repeatable row: one value a line.
TEditor MakeLinesEdit(const std::vector<std::string>& Given, QWidget* Cell) {
  auto* edit = new QPlainTextEdit(Cell);
  QStringList lines;
  for (const std::string& v : Given) lines << FromUtf8(v);
  edit->setPlainText(lines.join('\n'));
  edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
  return {edit, [edit] {
            std::vector<std::string> values;
            for (const QString& l : edit->toPlainText().split('\n'))
              if (!l.trimmed().isEmpty()) values.push_back(ToUtf8(l.trimmed()));
            return values;
          }};
}

TEditor MakeChoiceBox(const TFlagShape& Row, const std::optional<std::string>& Last, QWidget* Cell) {
  auto* combo = new QComboBox(Cell);
  combo->addItem(QString());  // not set
  for (const std::string& c : Row.Choices) combo->addItem(FromUtf8(c));
  // A value of the file that is none of them is shown, to be refused.
  if (Last && combo->findText(FromUtf8(*Last)) < 0) combo->addItem(FromUtf8(*Last));
  combo->setCurrentIndex(Last ? combo->findText(FromUtf8(*Last)) : 0);
  return {combo, [combo] { return UnlessEmpty(ToUtf8(combo->currentText())); }};
}

// A number within the row's bounds, and its words past them.
TEditor MakeCountBox(const TFlagShape& Row, const std::optional<std::string>& Last, QWidget* Cell) {
  const int max = static_cast<int>(Row.Max);
  auto* spin = Row.Choices.empty() ? new QSpinBox(Cell) : new TWordSpinBox(Row.Choices, max, Cell);
  int32_t plain = 0;
  // No default within the bounds (--retry, --width): the value below
  // them stands for "not set".
  const bool unset = !ReadBoundedCount(Row.Default, Row.Min, Row.Max, plain);
  const int low = static_cast<int>(Row.Min) - (unset ? 1 : 0);
  spin->setRange(low, max + static_cast<int>(Row.Choices.size()));
  if (unset) spin->setSpecialValueText(Tr("默认"));
  int value = unset ? low : plain;
  if (int32_t n = 0; Last && ReadBoundedCount(*Last, Row.Min, Row.Max, n)) value = n;
  for (size_t i = 0; Last && i < Row.Choices.size(); ++i)
    if (*Last == Row.Choices[i]) value = max + 1 + static_cast<int>(i);
  spin->setValue(value);
  return {spin, [spin, unset, low, max, choices = Row.Choices] {
            const int v = spin->value();
            if (unset && v == low) return Single(std::nullopt);
            if (v > max) return Single(choices[static_cast<size_t>(v - max - 1)]);
            return Single(std::to_string(v));
          }};
}

TEditor MakeSecondsBox(const std::optional<std::string>& Last, QWidget* Cell) {
  auto* spin = new QDoubleSpinBox(Cell);
  spin->setLocale(QLocale::c());  // "2.5", as the command line takes it
  spin->setDecimals(3);
  spin->setRange(0, 1e9);
  double value = 0;
  if (Last) ReadSeconds(*Last, value);
  spin->setValue(value);
  return {spin, [spin] { return Single(NumberText(spin->value())); }};
}

TEditor MakeLineEdit(const std::optional<std::string>& Last, QWidget* Cell) {
  auto* edit = new QLineEdit(Last ? FromUtf8(*Last) : QString(), Cell);
  return {edit, [edit] { return UnlessEmpty(ToUtf8(edit->text().trimmed())); }};
}

// The editor for Row's kind, showing Given, the file's values of it.
TEditor MakeEditor(const TFlagShape& Row, const std::vector<std::string>& Given, QWidget* Cell) {
  const std::optional<std::string> last = Given.empty() ? std::nullopt : std::optional(Given.back());
  // A value of one choice is on or off, as a switch is.
  if (Row.Kind == TValueKind::Switch || (Row.Kind == TValueKind::Text && Row.Choices.size() == 1))
    return MakeCheckBox(Row, Given, Cell);
  if (Row.Repeatable) return MakeLinesEdit(Given, Cell);
  if (Row.Kind == TValueKind::Text && !Row.Choices.empty()) return MakeChoiceBox(Row, last, Cell);
  if (Row.Kind == TValueKind::Count) return MakeCountBox(Row, last, Cell);
  if (Row.Kind == TValueKind::Seconds) return MakeSecondsBox(last, Cell);
  return MakeLineEdit(last, Cell);
}

}  // namespace

struct TSettingsDialog::TField {
  const TFlagShape* Row = nullptr;
  QWidget* Editor = nullptr;
  QLabel* Problem = nullptr;
  QLabel* Held = nullptr;
  std::vector<std::string> Given;  // what the file's lines say
  // The values the field says now, as the file is to hold them.
  std::function<std::vector<std::string>()> Values;
  // What the field said once filled from the file: while it says that,
  // the file's lines stay as they are.
  std::vector<std::string> Shown;
  bool Changed() const { return Values() != Shown; }
  // What goes to the file.
  std::vector<std::string> Written() const { return Changed() ? Values() : Given; }
};

TSettingsDialog::TSettingsDialog(TSettingsSource Source, QWidget* Parent)
    : QDialog(Parent), source_(std::move(Source)) {
  setObjectName("SettingsDialog");
  setWindowTitle(Tr("设置"));
  std::string error;
  readable_ = ReadConfigText(source_.Path, text_, error);
  Build();
  if (!readable_) {
    note_->setText(FromUtf8(error));
    note_->show();
  }
}

TSettingsDialog::~TSettingsDialog() = default;

std::vector<const TFlagShape*> TSettingsDialog::Rows() {
  std::vector<const TFlagShape*> rows;
  for (const auto& row : WindowRows())
    if (IsSetting(row)) rows.push_back(&row);
  for (const auto& row : RunOptionRows())
    if (IsSetting(row)) rows.push_back(&row);
  return rows;
}

void TSettingsDialog::Build() {
  auto* layout = new QVBoxLayout(this);
  auto* file = new QLabel(Tr("配置文件: %1").arg(PathText(source_.Path)), this);
  file->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(file);
  if (source_.Unread) layout->addWidget(new QLabel(Tr("此窗口未读配置文件 (--no-config)"), this));

  auto* area = new QScrollArea(this);
  area->setWidgetResizable(true);
  auto* inner = new QWidget(area);
  auto* groups = new QVBoxLayout(inner);
  // The usage text's groups: the window's own options, then the run's.
  std::vector<const TFlagShape*> own;
  std::vector<const TFlagShape*> run;
  for (const auto& row : WindowRows())
    if (IsSetting(row)) own.push_back(&row);
  for (const auto& row : RunOptionRows())
    if (IsSetting(row)) run.push_back(&row);
  for (const auto& [title, rows] : {std::pair{Tr("窗口"), own}, std::pair{Tr("运行选项"), run}}) {
    auto* box = new QGroupBox(title, inner);
    auto* form = new QFormLayout(box);
    for (const TFlagShape* row : rows) {
      auto field = std::make_unique<TField>();
      field->Row = row;
      field->Given = ConfigValues(text_, *row);
      QWidget* cell = MakeField(*field);
      std::string flags = row->Short ? std::string(row->Short) + ", " : std::string();
      flags += row->Long;
      auto* label = new QLabel(FromUtf8(flags), box);
      const QString help = FromUtf8(FlagHelp(*row));
      label->setToolTip(help);
      field->Editor->setToolTip(help);
      form->addRow(label, cell);
      fields_.push_back(std::move(field));
    }
    groups->addWidget(box);
  }
  area->setWidget(inner);
  layout->addWidget(area, 1);

  note_ = new QLabel(this);
  note_->setObjectName("SettingsNote");
  note_->setWordWrap(true);
  note_->setStyleSheet("color: #b00000");
  note_->hide();
  layout->addWidget(note_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(Tr("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(Tr("取消"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
  layout->addWidget(buttons);
  resize(640, 560);
}

QWidget* TSettingsDialog::MakeField(TField& Field) {
  const TFlagShape& row = *Field.Row;
  auto* cell = new QWidget(this);
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(0, 0, 0, 0);
  auto* line = new QHBoxLayout;
  column->addLayout(line);

  TEditor editor = MakeEditor(row, Field.Given, cell);
  Field.Editor = editor.Widget;
  Field.Values = std::move(editor.Values);
  line->addWidget(Field.Editor, 1);
  if (row.NamesFile) line->addWidget(MakeChooser(Field, cell));

  Field.Problem = new QLabel(cell);
  Field.Problem->setWordWrap(true);
  Field.Problem->setStyleSheet("color: #b00000");
  Field.Problem->hide();
  column->addWidget(Field.Problem);

  if (std::find(source_.Given.begin(), source_.Given.end(), &row) != source_.Given.end()) {
    Field.Editor->setEnabled(false);
    Field.Held = new QLabel(Tr("命令行已给出此项，它优先于此处的值"), cell);
    column->addWidget(Field.Held);
  }

  Field.Shown = Field.Values();
  // A value of the file the editor cannot show (jobs = 0 in a spin box) is
  // refused as it stands: what the editor shows is written in its place.
  if (Field.Shown != Field.Given) {
    for (const std::string& v : Field.Given)
      if (const std::string problem = ValueProblem(row, v, source_.Path); !problem.empty()) {
        Field.Problem->setText(FromUtf8(problem));
        Field.Problem->show();
        Field.Shown = {"\n"};  // never what a field says
      }
  }
  return cell;
}

// "..." beside a file's or a folder's field: the chosen name replaces a
// line edit's text, or is a new line of a text box.
QPushButton* TSettingsDialog::MakeChooser(TField& Field, QWidget* Cell) {
  const TFlagShape& row = *Field.Row;
  auto* choose = new QPushButton("...", Cell);
  choose->setObjectName("Chooser");
  const bool folder = row.NamesFolder;
  const bool written = row.Kind == TValueKind::FileName;  // a file the run writes
  QObject::connect(choose, &QPushButton::clicked, this, [this, &Field, folder, written] {
    const QString start = QFileInfo(PathText(source_.Path)).absolutePath();
    const QString name = folder    ? QFileDialog::getExistingDirectory(this, QString(), start)
                         : written ? QFileDialog::getSaveFileName(this, QString(), start, QString(), nullptr,
                                                                  QFileDialog::DontConfirmOverwrite)
                                   : QFileDialog::getOpenFileName(this, QString(), start);
    if (name.isEmpty()) return;
    if (auto* edit = qobject_cast<QLineEdit*>(Field.Editor))
      edit->setText(name);
    else if (auto* text = qobject_cast<QPlainTextEdit*>(Field.Editor))
      text->appendPlainText(name);
  });
  return choose;
}

TSettingsDialog::TField* TSettingsDialog::Find(const TFlagShape& Row) const {
  for (const auto& f : fields_)
    if (f->Row == &Row) return f.get();
  return nullptr;
}

QWidget* TSettingsDialog::Field(const TFlagShape& Row) const {
  const TField* f = Find(Row);
  return f ? f->Editor : nullptr;
}

QLabel* TSettingsDialog::Problem(const TFlagShape& Row) const {
  const TField* f = Find(Row);
  return f ? f->Problem : nullptr;
}

QLabel* TSettingsDialog::HeldNote(const TFlagShape& Row) const {
  const TField* f = Find(Row);
  return f ? f->Held : nullptr;
}

QLabel* TSettingsDialog::Note() const { return note_; }

bool TSettingsDialog::Save() {
  note_->hide();
  if (!readable_) {
    note_->show();
    return false;
  }
  // Each value read as its row reads it, into targets of its own; then
  // the fields together, for what no single option can see.
  bool good = true;
  std::vector<TConfigSetting> settings;
  for (const auto& field : fields_) {
    const std::vector<std::string> values = field->Written();
    std::string problem;
    for (const std::string& v : values)
      if (problem.empty()) problem = ValueProblem(*field->Row, v, source_.Path);
    field->Problem->setText(FromUtf8(problem));
    field->Problem->setVisible(!problem.empty());
    good = good && problem.empty();
    settings.push_back({field->Row, values});
  }
  if (!good) return false;
  TWindowArgs window;
  TRunOptions options;
  for (const TConfigSetting& setting : settings)
    for (const std::string& v : setting.Values)
      (void)TakeValue(*setting.Row, v, source_.Path, window, options);
  if (std::string error; !CheckRunOptions(options, error)) {
    note_->setText(FromUtf8(error));
    note_->show();
    return false;
  }
  const std::string text = EditConfigText(text_, settings);
  if (text == text_) return true;
  const QString path = PathText(source_.Path);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.commit()) {
    note_->setText(Tr("无法写入 %1: %2").arg(path, file.errorString()));
    note_->show();
    return false;
  }
  text_ = text;
  for (const auto& field : fields_) {
    field->Given = ConfigValues(text_, *field->Row);
    field->Shown = field->Values();
  }
  return true;
}

void TSettingsDialog::accept() {
  if (Save()) QDialog::accept();
}

}  // namespace pixreel
