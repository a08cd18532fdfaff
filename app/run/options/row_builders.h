#pragma once
#include <cstdint>
#include <functional>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/run/options/flag_row.h"
#include "app/run/options/value_readers.h"

namespace pixreel {

// A value of a row that names files: every value does.
inline bool AnyName(const std::string&) { return true; }

// The shapes the tables' rows share (a switch, a bounded count, seconds, a
// file name, a text), each into a field of a TTarget, whose defaults come
// from a plain TTarget. A table derives from it to write its rows by these
// names.
template <typename TTarget>
struct TRowBuilders {
  using TRow = TFlagRow<TTarget>;

  // A row without its Apply yet.
  static TRow Shape(const char* Short, const char* Long, TValueKind Kind, const char* Value, int64_t Min,
                    int64_t Max, const std::string& Default, const char* Help) {
    TRow row;
    row.Short = Short;
    row.Long = Long;
    row.Kind = Kind;
    row.Value = Value;
    row.Min = Min;
    row.Max = Max;
    row.Default = Default;
    row.Help = Help;
    return row;
  }

  // Row with NamesFile set.
  static TRow NamingFiles(TRow Row, bool (*NamesFile)(const std::string&)) {
    Row.NamesFile = NamesFile;
    return Row;
  }

  // Row with NamesFile set, its names folders.
  static TRow NamingFolders(TRow Row) {
    Row = NamingFiles(std::move(Row), AnyName);
    Row.NamesFolder = true;
    return Row;
  }

  // Row with the words its value may be.
  static TRow WithChoices(TRow Row, const std::vector<std::string>& Choices) {
    Row.Choices = Choices;
    return Row;
  }

  // Row whose every value counts.
  static TRow Repeatable(TRow Row) {
    Row.Repeatable = true;
    return Row;
  }

  // Row of a value for one start or run, no setting.
  static TRow OneOff(TRow Row) {
    Row.OneOff = true;
    return Row;
  }

  // Row given on the command line only.
  static TRow CommandLineOnly(TRow Row) {
    Row.CommandLineOnly = true;
    return Row;
  }

  template <typename TField>
  static std::function<void(TTarget&, TField)> Into(TField TTarget::*Field) {
    return [Field](TTarget& t, TField v) { t.*Field = std::move(v); };
  }

  // The row with its reader: Read turns the text into the field's value,
  // and a text it refuses gets the kind's words.
  template <typename TValue>
  static TRow Row(TRow Shape, std::function<bool(const std::string&, TValue&)> Read,
                  std::function<void(TTarget&, TValue)> Store) {
    const std::string problem = KindProblem(Shape);
    Shape.Apply = [Read, Store, problem](TTarget& t, const std::string& v, std::string& e) {
      TValue value{};
      if (!Read(v, value)) {
        e = problem;
        return false;
      }
      Store(t, std::move(value));
      return true;
    };
    return Shape;
  }

  static TRow Switch(const char* Short, const char* Long, bool TTarget::*Field, const char* Help) {
    return Row<bool>(
        Shape(Short, Long, TValueKind::Switch, nullptr, 0, 0, {}, Help),
        [](const std::string&, bool& v) { return v = true; }, Into(Field));
  }

  static TRow Count(const char* Short, const char* Long, const char* Value, int32_t Min, int32_t Max,
                    std::function<void(TTarget&, int32_t)> Store, std::string Default, const char* Help) {
    return Row<int32_t>(
        Shape(Short, Long, TValueKind::Count, Value, Min, Max, Default, Help),
        [Min, Max](const std::string& t, int32_t& v) { return ReadBoundedCount(t, Min, Max, v); },
        std::move(Store));
  }

  static TRow Count(const char* Short, const char* Long, const char* Value, int32_t Min, int32_t Max,
                    int32_t TTarget::*Field, const char* Help) {
    return Count(Short, Long, Value, Min, Max, Into(Field), std::to_string(TTarget{}.*Field), Help);
  }

  static TRow Seconds(const char* Short, const char* Long, double TTarget::*Field, const char* Help) {
    return Row<double>(Shape(Short, Long, TValueKind::Seconds, "S", 0, 0, NumberText(TTarget{}.*Field), Help),
                       ReadSeconds, Into(Field));
  }

  static TRow Bytes(const char* Long, const char* Value, int64_t TTarget::*Field, const char* Help) {
    return Row<int64_t>(
        Shape(nullptr, Long, TValueKind::Bytes, Value, 0, 0, std::to_string(TTarget{}.*Field), Help),
        ReadBytes, Into(Field));
  }

  static TRow FileName(const char* Long, std::string TTarget::*Field, const char* Help) {
    return Row<std::string>(
        NamingFiles(Shape(nullptr, Long, TValueKind::FileName, "FILE", 0, 0, {}, Help), AnyName),
        ReadFileName, Into(Field));
  }

  // A value that only its own rule can check: Apply says what is wrong.
  static TRow Text(const char* Short, const char* Long, const char* Value, const char* Help,
                   std::function<bool(TTarget&, const std::string&, std::string&)> Apply) {
    TRow row = Shape(Short, Long, TValueKind::Text, Value, 0, 0, {}, Help);
    row.Apply = std::move(Apply);
    return row;
  }

  // Any text, kept as given (what it must be is checked once the whole
  // command line is read); a plain TTarget's text is its default.
  template <typename TField>
  static TRow AnyText(const char* Short, const char* Long, const char* Value, TField TTarget::*Field,
                      const char* Help) {
    TRow row = Shape(Short, Long, TValueKind::Text, Value, 0, 0, DefaultText(TTarget{}.*Field), Help);
    row.Apply = [Field](TTarget& t, const std::string& v, std::string&) {
      t.*Field = v;
      return true;
    };
    return row;
  }

 private:
  // A plain target's seconds as ReadSeconds reads them back ("0", "2.5").
  static std::string NumberText(double Value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << Value;
    return text.str();
  }
  static std::string DefaultText(const std::string& Value) { return Value; }
  static std::string DefaultText(const std::optional<std::string>& Value) { return Value.value_or(""); }
};

}  // namespace pixreel
