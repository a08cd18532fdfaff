/*
 * Writes a byte buffer to a file that did not exist before, and provides the error texts and the
 * line append that the download archive also uses. SaveBody prepares the folder, tries numbered
 * names until one can be created, writes, closes, and deletes the file again if the write or close
 * failed. Errors travel as errno values and become text at the end, with the path shown in the
 * code page.
 */
#include "app/run/body_saver.h"

#include <fcntl.h>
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

std::string BodyPath(const std::string& Folder, const std::string& Stamp, const std::string& Extension,
                     int Clash) {
  std::string path = Folder + "/P" + Stamp;
  if (Clash) path += "-" + std::to_string(Clash);
  return path + Extension;
}

void MakeFolder(const std::string& Folder) {
  // ec is dropped: if the folder cannot be made, SaveBody's open fails and reports why.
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

TSaveResult SaveBody(const std::string& Folder, const std::string& Stamp, const std::string& Extension,
                     const TByteBuffer& Body) {
  MakeFolder(Folder);
  TSaveResult r;
  int fd = -1;
  for (int n = 0; n <= kMaxNameClash; ++n) {
    r.Path = BodyPath(Folder, Stamp, Extension, n);
    fd = ::open(r.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A taken name alone moves on to the next number. When the numbers run out, fd is still -1 and
    // errno still EEXIST.
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    r.Error = CannotCreateText(r.Path, errno);
    return r;
  }
  int err = Body.WriteAllTo(fd);
  // close may report a write that failed late, but an earlier error is kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // The file is ours and incomplete: leave no truncated image behind.
    ::unlink(r.Path.c_str());
    r.Error = CannotWriteText(r.Path, err);
    return r;
  }
  r.Ok = true;
  return r;
}

int AppendLine(int Fd, const std::string& Line, bool& Cut) {
  Cut = false;
  ssize_t n;
  do {
    n = ::write(Fd, Line.data(), Line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  // A short write sets no errno, so it is reported as ENOSPC.
  Cut = static_cast<size_t>(n) != Line.size();
  return Cut ? ENOSPC : 0;
}

}  // namespace pixreel
