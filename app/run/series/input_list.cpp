// -i's list: read bounded, cut into patterns.
#include "app/run/series/input_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bounded_file.h"

namespace pixreel {

std::vector<std::string> InputListLines(std::string_view Text) {
  std::vector<std::string> lines;
  while (!Text.empty()) {
    const size_t lf = Text.find('\n');
    std::string_view line = Text.substr(0, lf);
    Text = lf == std::string_view::npos ? std::string_view() : Text.substr(lf + 1);
    const size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos || line[begin] == '#') continue;
    line = line.substr(begin, line.find_last_not_of(" \t\r") - begin + 1);
    lines.emplace_back(line);
  }
  return lines;
}

bool ReadInputList(const std::string& Path, std::vector<std::string>& Patterns, std::string& Error) {
  const bool standard_input = Path == "-";
  const std::string shown = standard_input ? std::string("standard input") : Path;
  auto fail = [&](const std::string& Why) {
    Error = "cannot read the list " + shown + ": " + Why;
    return false;
  };
  // O_NONBLOCK: a FIFO must not hang the open; it is refused below.
  const int fd = standard_input ? STDIN_FILENO : ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    bool own;
    ~Closer() {
      if (own) ::close(fd);
    }
  } closer{fd, !standard_input};
  // Standard input may be a pipe: read as it is, within the bound.
  std::string text;
  if (std::string why; !ReadBoundedFile(fd, !standard_input, kMaxInputList, text, why)) return fail(why);
  if (text.find('\0') != std::string::npos) return fail("it holds a NUL byte");
  std::vector<std::string> lines = InputListLines(text);
  Patterns.insert(Patterns.end(), lines.begin(), lines.end());
  return true;
}

}  // namespace pixreel
