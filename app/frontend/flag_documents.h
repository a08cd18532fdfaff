#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/run/options/flag_row.h"

namespace pixreel {

// The hidden flags with which the build has a front end write its manual
// page ("--man") and its completion script ("--completion bash"), each
// alone on the command line; no row has them, so -h does not show them.
inline constexpr const char* kManualFlag = "--man";
inline constexpr const char* kCompletionFlag = "--completion";

// A front end's flags under one heading of its manual page.
struct TFlagGroup {
  std::string Title;  // "OPTIONS"
  std::string Intro;  // a paragraph before the flags; may be empty
  std::vector<const TFlagShape*> Flags;
};

// The shapes of Rows, in their order.
template <typename TTarget>
std::vector<const TFlagShape*> Shapes(const std::vector<TFlagRow<TTarget>>& Rows) {
  std::vector<const TFlagShape*> shapes;
  shapes.reserve(Rows.size());
  for (const TFlagRow<TTarget>& row : Rows) shapes.push_back(&row);
  return shapes;
}

// What a front end's manual page says besides its flags and the
// environment (EnvironmentRows, for both). Texts are plain: the page
// escapes them for roff.
struct TManualPage {
  std::string Program;                   // "pixreel-cli"
  std::string Version;                   // "0.4.0"
  std::string Purpose;                   // the NAME line after the dash
  std::string Synopsis;                  // after the program's name: "[OPTION]... PATTERN..."
  std::vector<std::string> Description;  // paragraphs
  std::vector<TFlagGroup> Groups;
  std::vector<std::pair<std::string, std::string>> ExitStatus;  // status, meaning
  std::vector<std::pair<std::string, std::string>> Files;       // path, what it is
};

// Text as a roff text line: backslashes escaped, a hyphen that starts a word
// (an option's dashes, "-" itself) a minus sign, and a line that would read
// as a request ('.' or '\'' first) made text.
std::string RoffText(const std::string& Text);

// Page as a man(7) page, with one .TP entry per flag and per variable.
std::string ManualPageText(const TManualPage& Page);

// What a flag's value is completed with.
enum class TValueCompletion {
  None,     // a switch: the next word is another flag or an operand
  Nothing,  // a value the shell cannot guess (a number, a text)
  Files,    // a file name
  Folders,  // a folder
};

// By the row's kind and the value's name (FILE, FOLDER, DIR).
TValueCompletion ValueCompletion(const TFlagShape& Flag);

// A bash completion script for Program over Flags: every flag's names
// complete a word that starts with "-", and the word after a flag that
// takes a file or a folder completes as one.
std::string BashCompletionText(const std::string& Program, const std::vector<const TFlagShape*>& Flags);

}  // namespace pixreel
