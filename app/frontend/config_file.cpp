/*
 * Reads options from a config file and from the command line into the same set of flags. The
 * file's text is split into lines, each line into a name and a value, and each such pair is
 * rebuilt as one "--name=value" argument for ParseFlags, so both sources share one set of checks
 * and error words. ParseFlagsWithConfig ties it together: it scans the arguments for the choice of
 * file, applies the file, then parses the arguments again for real, so the command line's values
 * are taken last.
 */
#include "app/frontend/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/frontend/near_name.h"
#include "app/run/options/row_builders.h"
#include "app/run/options/value_readers.h"
#include "base/bounded_file.h"

namespace pixreel {

namespace {

constexpr std::string_view kBlanks = " \t";

// The check for npos matters: a text of blanks alone has no first character to cut from, and
// substr at npos would throw.
std::string_view Trimmed(std::string_view Text) {
  const size_t first = Text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return Text.substr(first, Text.find_last_not_of(kBlanks) - first + 1);
}

// The folder Path is in, with its "/": where relative names are read from.
std::string FolderOf(const std::string& Path) {
  // "/etc/a.conf" gives "/etc/", and a bare "a.conf" gives "", which leaves relative names to the
  // working directory.
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

// The names a config file may give: the rows' long names without the
// dashes.
std::vector<std::string> FileNames(const std::vector<TFlag>& Flags) {
  std::vector<std::string> names;
  for (const TFlag& f : Flags)
    if (!f.Shape->CommandLineOnly) names.emplace_back(f.Shape->Long + 2);
  return names;
}

// One line's option into Flags; false with the error's words.
bool TakeLine(std::string_view Line, const std::string& Folder, const std::vector<TFlag>& Flags,
              std::string& Error) {
  // A blank or comment line splits to nothing and becomes an empty name here, refused below with
  // "no option name", as is a line like "= 8".
  const TConfigLine line = SplitConfigLine(Line).value_or(TConfigLine{});
  const std::string& name = line.Name;
  const bool has_equals = line.Equals;
  std::string value = line.Value;
  // Exactly the row's name: a shortened one may name another row once rows
  // are added, which would change what an old file means.
  const TFlag* flag = nullptr;
  // Rows marked CommandLineOnly are passed over, so a file that gives one gets "unknown option".
  for (const TFlag& f : Flags)
    if (!f.Shape->CommandLineOnly && f.Shape->Long + 2 == name) flag = &f;
  if (name.empty()) {
    Error = "no option name";
    return false;
  }
  if (name.front() == '-' || !flag) {
    Error = "unknown option " + name;
    if (name.front() != '-') Error += DidYouMean(name, FileNames(Flags), NearEdits(name.size()));
    return false;
  }
  // In "/etc/a.conf" a value "list.txt" becomes "/etc/list.txt", provided the row's NamesFile
  // accepts it as a file name; absolute and empty values stay as they are.
  if (flag->Shape->NamesFile && !value.empty() && value.front() != '/' && flag->Shape->NamesFile(value))
    value = Folder + value;
  // "--name=value" keeps a value that begins with "-" a value; a switch
  // given any value is refused as on the command line.
  const bool valued = flag->Shape->Kind != TValueKind::Switch;
  std::string arg = flag->Shape->Long;
  if (has_equals || !value.empty() || valued) {
    // "jobs" alone is an error, while "jobs =" passes on as "--jobs=", an empty value that the row
    // itself takes or refuses. Without this check both would read the same.
    if (valued && value.empty() && !has_equals) {
      Error = arg + " needs a value";
      return false;
    }
    arg += "=" + value;
  }
  std::vector<std::string> operands;
  // Only this one flag is handed over, so getopt's matching of shortened names cannot reach
  // another row.
  return ParseFlags({arg}, {*flag}, operands, Error) == TFlagsParse::Parsed;
}

// A missing file that is allowed returns true with Missing set and Text untouched, so callers must
// look at Missing or clear Text beforehand. Other open errors, such as a denied permission, fail
// even when MissingIsFine.
bool ReadWhole(const std::string& Path, bool MissingIsFine, std::string& Text, bool& Missing,
               std::string& Error) {
  auto fail = [&](const std::string& Why) {
    Error = "cannot read the config file " + Path + ": " + Why;
    return false;
  };
  // O_NONBLOCK: a FIFO must not hang the open; it is refused below.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    Missing = err == ENOENT && MissingIsFine;
    return Missing || fail(std::strerror(err));
  }
  // Closes the descriptor on each way out below, the failures included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (std::string why; !ReadBoundedFile(fd, true, kMaxConfigFile, Text, why)) return fail(why);
  // Values travel on to getopt as C strings, where a NUL would silently cut them short.
  if (Text.find('\0') != std::string::npos) return fail("it holds a NUL byte");
  return true;
}

// The config rows, written with the shared builders: the command line's
// alone.
struct TConfigTable : TRowBuilders<TConfigChoice> {
  static std::vector<TFlagRow<TConfigChoice>> Make() {
    return {CommandLineOnly(Row<std::string>(Shape(nullptr, "--config", TValueKind::FileName, "FILE", 0, 0,
                                                   {}, "read the options of FILE, not the config file"),
                                             ReadFileName, Into(&TConfigChoice::File))),
            CommandLineOnly(Switch(nullptr, "--no-config", &TConfigChoice::None, "read no config file"))};
  }
};

}  // namespace

std::optional<TConfigLine> SplitConfigLine(std::string_view Line) {
  // The CR goes first because Trimmed does not count it as a blank: left in place, it would end up
  // in the value.
  if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
  Line = Trimmed(Line);
  if (Line.empty() || Line.front() == '#') return std::nullopt;
  TConfigLine line;
  // "jobs = 8" gives the name "jobs" and leaves " = 8", which becomes Equals and "8"; "jobs 8"
  // gives the same value without Equals. A "#" further along the line belongs to the value.
  const size_t name_end = Line.find_first_of(" \t=");
  line.Name = std::string(Line.substr(0, name_end));
  std::string_view rest = name_end == std::string_view::npos ? std::string_view() : Line.substr(name_end);
  rest = Trimmed(rest);
  line.Equals = !rest.empty() && rest.front() == '=';
  if (line.Equals) rest = Trimmed(rest.substr(1));
  line.Value = std::string(rest);
  return line;
}

// A variable that is set but empty counts as unset. With neither usable the path is empty, and
// ParseFlagsWithConfig then reads no file.
std::string DefaultConfigPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::string(xdg) + "/pixreel/pixreel.conf";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.config/pixreel/pixreel.conf";
  return {};
}

// The text repeats the places DefaultConfigPath looks in, so the two must change together.
std::string ConfigUsage() {
  return "Options are read first from $XDG_CONFIG_HOME/pixreel/pixreel.conf (else\n"
         "~/.config/pixreel/pixreel.conf), one a line as its long name without the\n"
         "dashes (\"location\", \"jobs = 8\"); the command line wins over it.\n";
}

bool ParseConfigText(std::string_view Text, const std::string& Path, const std::vector<TFlag>& Flags,
                     std::string& Error) {
  const std::string folder = FolderOf(Path);
  size_t number = 0;
  for (size_t start = 0; start < Text.size() || number == 0;) {
    // Blank lines and comments count too, so the number in "path:3: ..." matches what an editor
    // shows.
    ++number;
    const size_t end = Text.find('\n', start);
    std::string_view line = Text.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? Text.size() : end + 1;
    if (SplitConfigLine(line)) {
      std::string problem;
      // Stops at the first bad line; the flags have by then already taken the values of the lines
      // before it.
      if (!TakeLine(line, folder, Flags, problem)) {
        Error = Path;
        Error.append(":").append(std::to_string(number)).append(": ").append(problem);
        return false;
      }
    }
    if (end == std::string_view::npos) break;
  }
  return true;
}

bool ParseConfigLine(std::string_view Line, const std::string& Path, const std::vector<TFlag>& Flags,
                     std::string& Error) {
  // The error carries no path or line number, unlike ParseConfigText's.
  return TakeLine(Line, FolderOf(Path), Flags, Error);
}

bool ReadConfigText(const std::string& Path, std::string& Text, std::string& Error) {
  bool missing = false;
  Text.clear();
  return ReadWhole(Path, true, Text, missing, Error);
}

bool ReadConfigFile(const std::string& Path, bool MissingIsFine, const std::vector<TFlag>& Flags,
                    std::string& Error) {
  std::string text;
  bool missing = false;
  if (!ReadWhole(Path, MissingIsFine, text, missing, Error)) return false;
  return missing || ParseConfigText(text, Path, Flags, Error);
}

// The flags BindFlags makes keep pointers and references into these rows, so the table is built
// once and lives until the program ends.
const std::vector<TFlagRow<TConfigChoice>>& ConfigRows() {
  static const std::vector<TFlagRow<TConfigChoice>> rows = TConfigTable::Make();
  return rows;
}

TConfigParse ParseFlagsWithConfig(const std::vector<std::string>& Args, const std::vector<TFlag>& Flags,
                                  std::vector<std::string>& Operands, std::string& Error) {
  TConfigChoice choice;
  // The first reading takes nothing but the choice: -i - must read standard
  // input once, and the file's options must come before the command line's.
  std::vector<TFlag> scan = BindFlags(ConfigRows(), choice);
  // The other flags are still listed so that getopt knows which of them consume the next argument;
  // otherwise a value could be mistaken for an option, or an option for unknown.
  for (const TFlag& flag : Flags)
    scan.push_back({flag.Shape, [](const std::string&, std::string&) { return true; }});
  std::vector<std::string> ignored;
  if (ParseFlags(Args, scan, ignored, Error) != TFlagsParse::Parsed) return TConfigParse::BadCommand;
  // --no-config wins when --config is given as well.
  if (!choice.None) {
    const std::string path = choice.File.value_or(DefaultConfigPath());
    // A file named with --config must exist, while the default one may be missing.
    if (!path.empty() && !ReadConfigFile(path, !choice.File, Flags, Error)) return TConfigParse::BadConfig;
  }
  // The second parse must know the config rows too, or it would refuse --config as unknown; what
  // they take this time is dropped.
  TConfigChoice again;
  std::vector<TFlag> all = Flags;
  const std::vector<TFlag> rows = BindFlags(ConfigRows(), again);
  all.insert(all.end(), rows.begin(), rows.end());
  if (ParseFlags(Args, all, Operands, Error) != TFlagsParse::Parsed) return TConfigParse::BadCommand;
  return TConfigParse::Parsed;
}

}  // namespace pixreel
