#include "app/run/body_saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/codepage.h"

namespace pixreel {

namespace {
constexpr int kMaxSuffix = 10000;

std::string Reason(int err) { return std::strerror(err); }
// A path in the user's message: its UTF-8 bytes as a text of the code page.
std::string Shown(const std::string& Path) { return FromWide(Utf8ToWide(Path)); }
}  // namespace

TSaveResult SaveBody(const std::string& Folder, const std::string& Stamp, const std::string& Extension,
                     const TByteBuffer& Body) {
  std::error_code ec;
  // The folder may have been removed since it was chosen; a failure here
  // shows in the create below.
  if (!std::filesystem::is_directory(Folder, ec)) std::filesystem::create_directories(Folder, ec);

  TSaveResult r;
  const std::string base = Folder + "/P" + Stamp;
  int fd = -1;
  for (int n = 0; n <= kMaxSuffix; ++n) {
    r.Path = base;
    if (n) r.Path += "-" + std::to_string(n);
    r.Path += Extension;
    fd = ::open(r.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    r.Error = "Cannot create file \"" + Shown(r.Path) + "\". " + Reason(errno);
    return r;
  }
  int err = Body.WriteAllTo(fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // The file is ours and incomplete: leave no truncated image behind.
    ::unlink(r.Path.c_str());
    r.Error = "Cannot write file \"" + Shown(r.Path) + "\". " + Reason(err);
    return r;
  }
  r.Ok = true;
  return r;
}

}  // namespace pixreel
