// -i's list: read bounded, cut into patterns.
#include "app/run/series/input_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  const std::string too_large = "it is larger than " + std::to_string(kMaxInputList >> 20) + " MiB";
  if (!standard_input) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
    if (st.st_size > static_cast<off_t>(kMaxInputList)) return fail(too_large);
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Up to one byte past the bound: a file that grows meanwhile, or a pipe
  // that never ends, is refused as too large.
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (text.size() + static_cast<size_t>(n) > kMaxInputList) return fail(too_large);
    text.append(buf, static_cast<size_t>(n));
  }
  if (text.find('\0') != std::string::npos) return fail("it holds a NUL byte");
  std::vector<std::string> lines = InputListLines(text);
  Patterns.insert(Patterns.end(), lines.begin(), lines.end());
  return true;
}

}  // namespace pixreel
