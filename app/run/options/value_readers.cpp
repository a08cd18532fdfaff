/*
 * Parses option text into numbers and file names, and probes whether a path can be opened for
 * reading. The number readers share one scheme: std::from_chars fills a local, its end pointer
 * must reach the end of the text, and Out is assigned only after every check has passed. No state
 * is kept between calls.
 */
#include "app/run/options/value_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace pixreel {

bool ReadBoundedCount(const std::string& Text, int64_t Min, int64_t Max, int32_t& Out) {
  int32_t v = 0;
  auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
  if (ec != std::errc() || end != Text.data() + Text.size() || v < Min || v > Max) return false;
  Out = v;
  return true;
}

bool ReadSeconds(const std::string& Text, double& Out) {
  double v = 0;
  auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
  // from_chars also takes "inf" and "nan", and v < 0 is false for a NaN, so isfinite has to refuse
  // both.
  if (ec != std::errc() || end != Text.data() + Text.size() || !std::isfinite(v) || v < 0) return false;
  Out = v;
  return true;
}

bool ReadBytes(const std::string& Text, int64_t& Out) {
  if (Text.empty()) return false;
  int shift = 0;
  std::string digits = Text;
  switch (digits.back()) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
    default:
      break;
  }
  if (shift) digits.pop_back();
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Comparing with the shifted-down limit keeps v << shift from overflowing: for "g" the largest v
  // is 8589934591. A lone "k" leaves digits empty and is refused.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v < 0 ||
      v > (INT64_MAX >> shift))
    return false;
  Out = v << shift;
  return true;
}

bool ReadFileName(const std::string& Text, std::string& Out) {
  if (Text.empty() || Text.find('\0') != std::string::npos) return false;
  Out = Text;
  return true;
}

std::string ReadableProblem(const std::string& Name, bool Folder) {
  if (Name.empty() || Name.find('\0') != std::string::npos)
    return Folder ? " needs a folder" : " needs a file name";
  const int fd = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (Folder ? O_DIRECTORY : 0));
  if (fd < 0) {
    // Building the message may change errno, so it is copied first.
    const int err = errno;
    return ": cannot read " + Name + ": " + std::strerror(err);
  }
  struct stat st {};
  // An O_RDONLY open succeeds on a folder too, so fstat has to tell it from a file.
  const bool is_folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (!Folder && is_folder) return ": cannot read " + Name + ": it is a folder";
  return {};
}

bool HoldsLineBreak(const std::string& Text) { return Text.find_first_of("\r\n") != std::string::npos; }

}  // namespace pixreel
