#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pixreel {

// What an option's value is: how it is read and what its error says.
enum class TValueKind {
  Switch,    // no value
  Count,     // a whole number from Min to Max: "--jobs needs a number from 1 to 64"
  Seconds,   // a finite number, 0 or more: "--max-time needs seconds"
  Bytes,     // a count of bytes, with k, M or G (powers of 1024)
  FileName,  // not empty, no NUL: "--results needs a file name"
  Text,      // any other value, checked by the row's own rule
};

// One flag, all that the parser, the usage text and the error texts know
// of it, so a bound or a default is written once.
struct TFlagShape {
  const char* Short = nullptr;  // "-L", or nullptr
  const char* Long = "";        // "--location"
  TValueKind Kind = TValueKind::Switch;
  const char* Value = nullptr;  // the value's name in the usage ("N", "FILE"); nullptr for a switch
  int64_t Min = 0;              // a Count's bounds
  int64_t Max = 0;
  std::string Default;  // the plain run's value, as text; empty when it has none to show
  // The usage text's words, "\n" between lines; "$default" and "$max"
  // stand for Default and Max.
  const char* Help = "";
  // Given on the command line only, never in a config file (--help).
  bool CommandLineOnly = false;
  // Whether a value names a file or a folder, so that a relative one in a
  // config file is read from the file's folder; nullptr: no value does.
  bool (*NamesFile)(const std::string& Value) = nullptr;
  // Those names are folders, not files (--capath).
  bool NamesFolder = false;
  // The words a value may be: a Text takes only these, a Count these
  // besides its numbers (--per-host auto); empty: no such list.
  std::vector<std::string> Choices;
  // Each value given counts, not only the last (-H).
  bool Repeatable = false;
  // A value for one start or one run rather than a setting kept from run
  // to run (the window's pattern): a config file may give it, a settings
  // dialog shows it not.
  bool OneOff = false;
};

// Whether Row is a setting a settings dialog shows: one a config file
// takes that is not OneOff.
inline bool IsSetting(const TFlagShape& Row) { return !Row.CommandLineOnly && !Row.OneOff; }

// A flag and what takes its value into a TTarget: the run's options, or a
// front end's own.
template <typename TTarget>
struct TFlagRow : TFlagShape {
  // Takes the value into Target (a switch gets ""); false with the error's
  // words after the flag's name (" needs seconds") in Error.
  std::function<bool(TTarget& Target, const std::string& Value, std::string& Error)> Apply;
};

// The error's words after the flag for a value its kind refuses
// (" needs seconds"); empty for a switch and a text, whose rows say it.
std::string KindProblem(const TFlagShape& Row);

}  // namespace pixreel
