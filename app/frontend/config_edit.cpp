#include "app/frontend/config_edit.h"

#include <algorithm>
#include <cstddef>

#include "app/frontend/config_file.h"
#include "app/run/options/value_readers.h"

namespace pixreel {

namespace {

// One line of the text, without its "\n".
struct TTextLine {
  std::string Bytes;
  bool Fresh = false;  // added by the edit
};

std::vector<TTextLine> LinesOf(std::string_view Text) {
  std::vector<TTextLine> lines;
  for (size_t start = 0; start < Text.size();) {
    const size_t end = std::min(Text.find('\n', start), Text.size());
    lines.push_back({std::string(Text.substr(start, end - start))});
    start = end + 1;
  }
  return lines;
}

std::string NameOf(const TFlagShape& Row) { return Row.Long + 2; }

bool IsLineOf(const std::string& Line, const TFlagShape& Row) {
  const std::optional<TConfigLine> line = SplitConfigLine(Line);
  return line && line->Name == NameOf(Row);
}

std::string NewLine(const TFlagShape& Row, const std::string& Value) {
  if (Row.Kind == TValueKind::Switch && Value.empty()) return NameOf(Row);
  return NameOf(Row) + " = " + Value;
}

// Line rewritten to say Value, its CR kept.
void Rewrite(TTextLine& Line, const TFlagShape& Row, const std::string& Value) {
  const bool cr = !Line.Bytes.empty() && Line.Bytes.back() == '\r';
  Line.Bytes = NewLine(Row, Value) + (cr ? "\r" : "");
}

void Apply(std::vector<TTextLine>& Lines, const TConfigSetting& Setting) {
  const TFlagShape& row = *Setting.Row;
  std::vector<size_t> at;
  std::vector<std::string> given;
  for (size_t i = 0; i < Lines.size(); ++i)
    if (IsLineOf(Lines[i].Bytes, row)) {
      at.push_back(i);
      given.push_back(SplitConfigLine(Lines[i].Bytes)->Value);
    }
  const std::vector<std::string>& values = Setting.Values;
  // A single row's file says what its last line says.
  const bool same = row.Repeatable
                        ? given == values
                        : (values.empty() ? given.empty() : !given.empty() && given.back() == values[0]);
  if (same) return;
  if (!row.Repeatable && !values.empty()) {
    if (!at.empty()) {
      Rewrite(Lines[at.back()], row, values[0]);
      return;
    }
    if (row.Kind != TValueKind::Switch && values[0] == row.Default) return;
    Lines.push_back({NewLine(row, values[0]), true});
    return;
  }
  // Gone, or a repeatable row's lines anew where its first one stood.
  size_t place = at.empty() ? Lines.size() : at.front();
  for (auto i = at.rbegin(); i != at.rend(); ++i)
    Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(*i));
  std::vector<TTextLine> fresh;
  fresh.reserve(values.size());
  for (const std::string& v : values) fresh.push_back({NewLine(row, v), true});
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(place), fresh.begin(), fresh.end());
}

}  // namespace

std::vector<std::string> ConfigValues(std::string_view Text, const TFlagShape& Row) {
  std::vector<std::string> values;
  for (const TTextLine& line : LinesOf(Text))
    if (const std::optional<TConfigLine> l = SplitConfigLine(line.Bytes); l && l->Name == NameOf(Row))
      values.push_back(l->Value);
  return values;
}

std::string EditConfigText(std::string_view Text, const std::vector<TConfigSetting>& Settings) {
  std::vector<TTextLine> lines = LinesOf(Text);
  for (const TConfigSetting& setting : Settings) Apply(lines, setting);
  std::string text;
  for (const TTextLine& line : lines) text += line.Bytes + '\n';
  // A last line of the file's own keeps its ending, "\n" or none.
  if (!text.empty() && !lines.back().Fresh && !Text.empty() && Text.back() != '\n') text.pop_back();
  return text;
}

std::string ConfigValueProblem(const TFlag& Flag, const std::string& Value, const std::string& Path) {
  const TFlagShape& row = *Flag.Shape;
  // A line break would end the line early; blanks around the value would
  // be read off.
  if (HoldsLineBreak(Value)) return std::string(row.Long) + " must not hold a line break";
  std::string error;
  if (ParseConfigLine(NewLine(row, Value), Path, {Flag}, error)) return {};
  return error;
}

}  // namespace pixreel
