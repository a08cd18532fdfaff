/*
 * Turns flag rows into two texts: a roff manual page and a bash completion script. The page grows
 * front to back in one string, with plain texts escaped by RoffText and flag help first filled in
 * by FlagHelp and joined by OneLine. The script groups the flags by ValueCompletion, so one case
 * arm serves the flags whose values complete alike, while a single word list holds the flag names.
 */
#include "app/frontend/flag_documents.h"

#include <cctype>
#include <set>

#include "app/frontend/environment_rows.h"
#include "app/frontend/usage_layout.h"

namespace pixreel {

namespace {

// The cast matters: isalnum takes no negative value but EOF, and a plain char of a UTF-8 text may
// be negative.
bool IsWordByte(char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0; }

// "\fB\-L\fR, \fB\-\-location\fR \fIN\fR": the tag of a flag's entry.
std::string FlagTag(const TFlagShape& Flag) {
  std::string tag;
  if (Flag.Short) tag += "\\fB" + RoffText(Flag.Short) + "\\fR, ";
  // Short and Value may be null and are then left out; Long is used untested, so a row must have
  // one.
  tag += "\\fB" + RoffText(Flag.Long) + "\\fR";
  if (Flag.Value) tag += " \\fI" + RoffText(Flag.Value) + "\\fR";
  return tag;
}

// The help's lines as one line: roff fills it.
std::string OneLine(std::string Text) {
  // RoffText guards just the front of its text, so a line break kept here could let a later help
  // line that starts with a dot be read as a request.
  for (char& c : Text)
    if (c == '\n') c = ' ';
  return Text;
}

std::string Upper(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Text;
}

// Words of a bash case pattern: "--results|-i".
std::string CasePattern(const std::vector<const TFlagShape*>& Flags) {
  std::string pattern;
  for (const TFlagShape* flag : Flags) {
    for (const char* name : {flag->Short, flag->Long}) {
      if (!name) continue;
      pattern.append(pattern.empty() ? "" : "|").append(name);
    }
  }
  return pattern;
}

}  // namespace

std::string RoffText(const std::string& Text) {
  std::string out;
  // "\&" prints nothing but keeps the dot or quote from being the line's first character.
  if (!Text.empty() && (Text.front() == '.' || Text.front() == '\'')) out = "\\&";
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    // With "--no-config" the first two hyphens follow no word byte and become "\-", while the
    // third follows "o" and stays plain: "\-\-no-config".
    if (c == '\\')
      out += "\\e";
    else if (c == '-' && (i == 0 || !IsWordByte(Text[i - 1])))
      out += "\\-";
    else
      out += c;
  }
  return out;
}

std::string ManualPageText(const TManualPage& Page) {
  std::string page = ".TH " + RoffText(Upper(Page.Program)) + " 1 \"\" \"" + RoffText(Page.Program) + " " +
                     RoffText(Page.Version) + "\" \"User Commands\"\n";
  page += ".SH NAME\n" + RoffText(Page.Program) + " \\- " + RoffText(Page.Purpose) + "\n";
  page += ".SH SYNOPSIS\n.B " + RoffText(Page.Program) + "\n" + RoffText(Page.Synopsis) + "\n";
  page += ".SH DESCRIPTION\n";
  // The separator goes before each paragraph but the first, which the heading already opens.
  for (size_t i = 0; i < Page.Description.size(); ++i)
    page += (i ? ".PP\n" : "") + RoffText(Page.Description[i]) + "\n";
  for (const TFlagGroup& group : Page.Groups) {
    page += ".SH " + RoffText(group.Title) + "\n";
    if (!group.Intro.empty()) page += RoffText(group.Intro) + "\n";
    for (const TFlagShape* flag : group.Flags)
      page += ".TP\n" + FlagTag(*flag) + "\n" + RoffText(OneLine(FlagHelp(*flag))) + "\n";
  }
  page += ".SH ENVIRONMENT\n";
  for (const TEnvironmentRow& row : EnvironmentRows()) {
    std::string names;
    for (const char* name : row.Names)
      names.append(names.empty() ? "" : ", ").append("\\fB" + RoffText(name) + "\\fR");
    page += ".TP\n" + names + "\n" + RoffText(OneLine(row.Help)) + "\n";
  }
  if (!Page.ExitStatus.empty()) {
    page += ".SH \"EXIT STATUS\"\n";
    for (const auto& [status, meaning] : Page.ExitStatus)
      page += ".TP\n.B " + RoffText(status) + "\n" + RoffText(meaning) + "\n";
  }
  if (!Page.Files.empty()) {
    page += ".SH FILES\n";
    for (const auto& [path, meaning] : Page.Files)
      page += ".TP\n.I " + RoffText(path) + "\n" + RoffText(meaning) + "\n";
  }
  return page;
}

TValueCompletion ValueCompletion(const TFlagShape& Flag) {
  // The kind is tested before the value's name, so a switch never takes the next word as its
  // value.
  if (Flag.Kind == TValueKind::Switch) return TValueCompletion::None;
  const std::string value = Flag.Value ? Flag.Value : "";
  // Either sign is enough: a row of another kind still completes files when its value is called
  // FILE.
  if (Flag.Kind == TValueKind::FileName || value == "FILE") return TValueCompletion::Files;
  if (value == "FOLDER" || value == "DIR") return TValueCompletion::Folders;
  return TValueCompletion::Nothing;
}

std::string BashCompletionText(const std::string& Program, const std::vector<const TFlagShape*>& Flags) {
  // The shell function's name is made of word bytes alone: "pixreel-cli" gives "_pixreel_cli".
  std::string function = "_" + Program;
  for (char& c : function)
    if (!IsWordByte(c)) c = '_';
  // Indexed by the TValueCompletion value less one: 0 for Nothing, 1 for Files, 2 for Folders. The
  // order of that enum, this array and the actions below must stay in step.
  std::vector<const TFlagShape*> by_value[3];
  std::string words;
  for (const TFlagShape* flag : Flags) {
    for (const char* name : {flag->Short, flag->Long})
      if (name) words.append(words.empty() ? "" : " ").append(name);
    const TValueCompletion completion = ValueCompletion(*flag);
    // None would give index -1. A switch gets no case arm, so the word after it goes on to the
    // flag names.
    if (completion != TValueCompletion::None) by_value[static_cast<int>(completion) - 1].push_back(flag);
  }
  std::string script = "# bash completion of " + Program + ", written by " + Program +
                       " from its option rows\n" + function +
                       "()\n"
                       "{\n"
                       "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
                       "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                       "    COMPREPLY=()\n"
                       "    case $prev in\n";
  // mapfile takes one candidate a line, which keeps file names with blanks whole. The first action
  // returns with COMPREPLY empty, so nothing is offered for a number or a text.
  const char* actions[3] = {"return",
                            "compopt -o filenames 2>/dev/null\n        mapfile -t COMPREPLY < <(compgen -f "
                            "-- \"$cur\")\n        return",
                            "compopt -o filenames 2>/dev/null\n        mapfile -t COMPREPLY < <(compgen -d "
                            "-- \"$cur\")\n        return"};
  for (int i : {1, 2, 0}) {
    // An arm without a pattern would be a syntax error in the script.
    if (by_value[i].empty()) continue;
    script += "    " + CasePattern(by_value[i]) + ")\n        " + actions[i] + "\n        ;;\n";
  }
  // The flag names land between single quotes and are split at blanks, so a name may hold neither.
  script +=
      "    esac\n"
      "    if [[ $cur == -* ]]; then\n"
      "        mapfile -t COMPREPLY < <(compgen -W '" +
      words +
      "' -- \"$cur\")\n"
      "    fi\n"
      "}\n"
      "complete -F " +
      function + " " + Program + "\n";
  return script;
}

}  // namespace pixreel
