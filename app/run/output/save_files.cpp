#include "app/run/output/save_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/codepage.h"

namespace pixreel {

namespace {
std::string Reason(int err) { return std::strerror(err); }
// A path in the user's message: its UTF-8 bytes as a text of the code page.
std::string Shown(const std::string& Path) { return CpText(Path); }
}  // namespace

void MakeFolder(const std::string& Folder) {
  std::error_code ec;
  // The folder may have been removed since it was chosen.
  if (!std::filesystem::is_directory(Folder, ec)) std::filesystem::create_directories(Folder, ec);
}

std::string CannotCreateText(const std::string& Path, int Err) {
  return "Cannot create file \"" + Shown(Path) + "\". " + Reason(Err);
}

std::string CannotWriteText(const std::string& Path, int Err) {
  return "Cannot write file \"" + Shown(Path) + "\". " + Reason(Err);
}

int AppendLine(int Fd, const std::string& Line, bool& Cut) {
  Cut = false;
  ssize_t n;
  do {
    n = ::write(Fd, Line.data(), Line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  Cut = static_cast<size_t>(n) != Line.size();
  return Cut ? ENOSPC : 0;
}

}  // namespace pixreel
