// The manual pages and the completion scripts the build wrote, against the
// option rows they are made from and the -h texts made from the same rows.
#include "app/frontend/flag_documents.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli_manual.h"
#include "app/cli/cli_options.h"
#include "app/frontend/config_file.h"
#include "app/frontend/environment_rows.h"

namespace pixreel {
namespace {

using TNames = std::set<std::string>;

std::string ReadWhole(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  EXPECT_TRUE(in) << Path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename TTarget>
void AddNames(const std::vector<TFlagRow<TTarget>>& Rows, TNames& Names) {
  for (const TFlagRow<TTarget>& row : Rows) {
    if (row.Short) Names.insert(row.Short);
    Names.insert(row.Long);
  }
}

std::string Unroff(std::string Line) {
  std::string plain;
  for (size_t i = 0; i < Line.size(); ++i) {
    if (Line.compare(i, 2, "\\-") == 0) {
      plain += '-';
      ++i;
    } else if (Line.compare(i, 2, "\\f") == 0) {
      i += 2;  // a font change: \fB, \fI, \fR
    } else {
      plain += Line[i];
    }
  }
  return plain;
}

// The words of the tag lines (".TP", then the tag) in each section of Page,
// plain: "--jobs", "N", "HTTP_PROXY", ...
std::map<std::string, TNames> TagsBySection(const std::string& Page) {
  std::map<std::string, TNames> tags;
  std::istringstream in(Page);
  std::string line, section;
  bool tag_next = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) section = Unroff(line.substr(4));
    if (tag_next) {
      std::istringstream words(Unroff(line));
      for (std::string word; words >> word;) {
        if (word.back() == ',') word.pop_back();
        tags[section].insert(word);
      }
    }
    tag_next = line == ".TP";
  }
  return tags;
}

TNames Flags(const TNames& Words) {
  TNames flags;
  for (const std::string& word : Words)
    if (word.size() > 1 && word[0] == '-') flags.insert(word);
  return flags;
}

// The flags of a usage text's entries: lines that start with blanks and a
// "-", up to the help two blanks on.
TNames UsageFlags(const std::string& Usage) {
  TNames flags;
  std::istringstream in(Usage);
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == 0 || start == std::string::npos || line[start] != '-') continue;
    std::istringstream words(line.substr(start, line.find("  ", start) - start));
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      flags.insert(word);
    }
  }
  return Flags(flags);
}

// The completion script's words: those compgen -W offers after a "-", and
// the flags of the case that completes files (-f) or folders (-d).
struct TCompletionWords {
  TNames Offered, Files, Folders;
};

TCompletionWords CompletionWords(const std::string& Script) {
  TCompletionWords words;
  const size_t list = Script.find("compgen -W '");
  EXPECT_NE(list, std::string::npos);
  std::istringstream offered(Script.substr(list + 12, Script.find('\'', list + 12) - list - 12));
  for (std::string word; offered >> word;) words.Offered.insert(word);
  std::istringstream in(Script);
  std::string pattern;
  for (std::string line; std::getline(in, line);) {
    // A case pattern: flags and "|" only, then ")".
    const size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && line[start] == '-' && line.back() == ')' &&
        line.find(' ', start) == std::string::npos)
      pattern = line.substr(start);
    for (const auto& [call, into] : {std::pair{"compgen -f", &words.Files}, {"compgen -d", &words.Folders}}) {
      if (line.find(call) == std::string::npos) continue;
      std::istringstream names(pattern.substr(0, pattern.size() - 1));
      for (std::string name; std::getline(names, name, '|');) into->insert(name);
    }
  }
  return words;
}

TNames EnvironmentNames() {
  TNames names;
  for (const TEnvironmentRow& row : EnvironmentRows()) names.insert(row.Names.begin(), row.Names.end());
  return names;
}

TEST(FlagDocuments, RoffTextEscapesWhatRoffWouldRead) {
  const std::pair<std::string, std::string> cases[] = {
      {"--jobs N", "\\-\\-jobs N"},
      {"-j16 and (-Lf)", "\\-j16 and (\\-Lf)"},
      {"\"-\": standard input", "\"\\-\": standard input"},
      // A hyphen inside a word stays one.
      {"Last-Modified, non-empty", "Last-Modified, non-empty"},
      {"a\\b", "a\\eb"},
      {".SH not a request", "\\&.SH not a request"},
      {"'N: V'", "\\&'N: V'"},
      {"", ""},
  };
  for (const auto& [text, roff] : cases) EXPECT_EQ(RoffText(text), roff) << text;
}

TEST(FlagDocuments, ValueCompletionByKindAndValueName) {
  TFlagShape shape;
  EXPECT_EQ(ValueCompletion(shape), TValueCompletion::None);
  shape.Kind = TValueKind::FileName;
  EXPECT_EQ(ValueCompletion(shape), TValueCompletion::Files);
  shape.Kind = TValueKind::Text;
  for (const auto& [value, completion] : {std::pair{"FILE", TValueCompletion::Files},
                                          {"FOLDER", TValueCompletion::Folders},
                                          {"DIR", TValueCompletion::Folders},
                                          {"N", TValueCompletion::Nothing}}) {
    shape.Value = value;
    EXPECT_EQ(ValueCompletion(shape), completion) << value;
  }
}

// pixreel-cli's page: what the program writes, with an entry for every
// flag of its rows and no other, the same flags its -h shows, and every
// variable of the environment.
TEST(FlagDocuments, CliPageTellsEveryFlagOfTheRows) {
  const std::string page = ReadWhole(PIXREEL_CLI_MANUAL);
  EXPECT_EQ(page, CliManualPage());
  TNames own, run;
  AddNames(CliOptionRows(), own);
  AddNames(ConfigRows(), own);
  AddNames(RunOptionRows(), run);
  std::map<std::string, TNames> tags = TagsBySection(page);
  EXPECT_EQ(Flags(tags["OPTIONS"]), own);
  EXPECT_EQ(Flags(tags["RUN OPTIONS"]), run);
  TNames all = own;
  all.insert(run.begin(), run.end());
  EXPECT_EQ(UsageFlags(CliUsage()), all);
  EXPECT_EQ(tags["ENVIRONMENT"], EnvironmentNames());
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "\"EXIT STATUS\"", "FILES"})
    EXPECT_NE(page.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
}

TEST(FlagDocuments, CliCompletionOffersEveryFlagOfTheRows) {
  const std::string script = ReadWhole(PIXREEL_CLI_COMPLETION);
  EXPECT_EQ(script, CliBashCompletion());
  TNames all, files, folders;
  AddNames(CliOptionRows(), all);
  AddNames(ConfigRows(), all);
  AddNames(RunOptionRows(), all);
  const TCompletionWords words = CompletionWords(script);
  EXPECT_EQ(words.Offered, all);
  // A value named as a file or a folder completes as one.
  for (const TFlagShape* row : Shapes(RunOptionRows())) {
    const TValueCompletion completion = ValueCompletion(*row);
    if (completion == TValueCompletion::Files) {
      EXPECT_TRUE(words.Files.count(row->Long)) << row->Long;
    } else if (completion == TValueCompletion::Folders) {
      EXPECT_TRUE(words.Folders.count(row->Long)) << row->Long;
    }
  }
  for (const char* flag : {"--results", "--download-archive", "-i", "--input-file", "--cacert"})
    EXPECT_TRUE(words.Files.count(flag)) << flag;
  for (const char* flag : {"--dir", "--capath"}) EXPECT_TRUE(words.Folders.count(flag)) << flag;
}

#ifdef PIXREEL_WINDOW_PATH
std::string WindowUsage() {
  FILE* pipe = ::popen("QT_QPA_PLATFORM=offscreen '" PIXREEL_WINDOW_PATH "' --help", "r");
  std::string usage;
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) usage.append(buffer, n);
  EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0);
  return usage;
}

// The window's page and script: every run option, the same flags as its
// -h (the window's own rows live in its main), and every variable.
TEST(FlagDocuments, WindowPageAndCompletionTellTheFlagsOfItsHelp) {
  const std::string page = ReadWhole(PIXREEL_WINDOW_MANUAL);
  TNames run;
  AddNames(RunOptionRows(), run);
  std::map<std::string, TNames> tags = TagsBySection(page);
  EXPECT_EQ(Flags(tags["RUN OPTIONS"]), run);
  TNames all = Flags(tags["OPTIONS"]);
  all.insert(run.begin(), run.end());
  const TNames usage = UsageFlags(WindowUsage());
  EXPECT_TRUE(usage.count("--run-into"));
  EXPECT_EQ(usage, all);
  EXPECT_EQ(tags["ENVIRONMENT"], EnvironmentNames());
  EXPECT_EQ(CompletionWords(ReadWhole(PIXREEL_WINDOW_COMPLETION)).Offered, usage);
  EXPECT_TRUE(CompletionWords(ReadWhole(PIXREEL_WINDOW_COMPLETION)).Folders.count("--run-into"));
}
#endif

}  // namespace
}  // namespace pixreel
