/*
 * Drains a descriptor into a string in pieces of up to 64 KiB. The size is tested up front for
 * regular files and again while reading, since a file can grow and a pipe has no size to ask for.
 */
#include "base/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pixreel {

bool ReadBoundedFile(int Fd, bool Regular, size_t MaxBytes, std::string& Text, std::string& Why) {
  auto fail = [&](std::string Words) {
    Why = std::move(Words);
    return false;
  };
  const std::string too_large = "it is larger than " + std::to_string(MaxBytes >> 20) + " MiB";
  if (Regular) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0) return fail(std::strerror(errno));
    // A folder opens and reads as nothing: name it for what it is.
    if (S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
    if (st.st_size > static_cast<off_t>(MaxBytes)) return fail(too_large);
    (void)::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Text already present does not count towards the bound.
  const size_t start = Text.size();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(Fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // Tested before appending, so no more than MaxBytes is ever added; on failure the earlier
    // pieces stay in Text.
    if (Text.size() - start + static_cast<size_t>(n) > MaxBytes) return fail(too_large);
    Text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace pixreel
