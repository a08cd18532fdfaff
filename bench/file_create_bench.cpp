// The cost of one saved file by the ways a body can reach its name without
// ever showing partial under it: an unnamed file linked through /proc, a
// hidden exclusive name linked and unlinked, or renamed without replacing;
// and, for scale, the plain exclusive create of the final name that offers
// no such promise. Usage: file_create_bench FOLDER [FILES] [REPEATS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr size_t kBytes = 1024;

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t n = ::write(Fd, Data, Size);
    if (n <= 0) return false;
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

using TSave = std::function<bool(const std::string& Dir, const std::string& Name, const char* Body)>;

bool Unnamed(const std::string& Dir, const std::string& Name, const char* Body) {
  const int fd = ::open(Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteAll(fd, Body, kBytes)) return false;
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const bool ok = ::linkat(AT_FDCWD, proc, AT_FDCWD, (Dir + "/" + Name).c_str(), AT_SYMLINK_FOLLOW) == 0;
  return ::close(fd) == 0 && ok;
}

// The descriptor itself: no lookup through /proc. Allowed to a process
// with CAP_DAC_READ_SEARCH, and since Linux 6.10 to the file's own opener.
bool UnnamedEmptyPath(const std::string& Dir, const std::string& Name, const char* Body) {
  const int fd = ::open(Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteAll(fd, Body, kBytes)) return false;
  const bool ok = ::linkat(fd, "", AT_FDCWD, (Dir + "/" + Name).c_str(), AT_EMPTY_PATH) == 0;
  return ::close(fd) == 0 && ok;
}

int HiddenOpen(const std::string& Dir, const std::string& Name, std::string& Hidden) {
  Hidden = Dir + "/.P" + Name + ".part";
  return ::open(Hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

bool HiddenLink(const std::string& Dir, const std::string& Name, const char* Body) {
  std::string hidden;
  const int fd = HiddenOpen(Dir, Name, hidden);
  if (fd < 0 || !WriteAll(fd, Body, kBytes)) return false;
  const bool ok = ::link(hidden.c_str(), (Dir + "/" + Name).c_str()) == 0 && ::unlink(hidden.c_str()) == 0;
  return ::close(fd) == 0 && ok;
}

bool HiddenRename(const std::string& Dir, const std::string& Name, const char* Body) {
  std::string hidden;
  const int fd = HiddenOpen(Dir, Name, hidden);
  if (fd < 0 || !WriteAll(fd, Body, kBytes)) return false;
  const bool ok =
      ::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, (Dir + "/" + Name).c_str(), RENAME_NOREPLACE) == 0;
  return ::close(fd) == 0 && ok;
}

bool PlainExclusive(const std::string& Dir, const std::string& Name, const char* Body) {
  const int fd = ::open((Dir + "/" + Name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteAll(fd, Body, kBytes)) return false;
  return ::close(fd) == 0;
}

// Seconds for Files saves into a fresh folder; the folder goes afterwards.
double TimeOnce(const std::string& Folder, const TSave& Save, int Files, const char* Body) {
  const std::string dir = Folder + "/file_create_bench." + std::to_string(::getpid());
  if (::mkdir(dir.c_str(), 0755) != 0) return -1;
  const auto t0 = std::chrono::steady_clock::now();
  bool ok = true;
  for (int i = 1; i <= Files && ok; ++i) ok = Save(dir, std::to_string(i) + ".jpg", Body);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int i = 1; i <= Files; ++i) ::unlink((dir + "/" + std::to_string(i) + ".jpg").c_str());
  ::rmdir(dir.c_str());
  return ok ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: file_create_bench FOLDER [FILES] [REPEATS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::array<char, kBytes> body{};
  body.fill('x');
  struct TWay {
    const char* Name;
    TSave Save;
  };
  const std::array<TWay, 5> ways{{{"O_TMPFILE + linkat /proc", Unnamed},
                                  {"O_TMPFILE + linkat AT_EMPTY_PATH", UnnamedEmptyPath},
                                  {"O_EXCL .P + link + unlink", HiddenLink},
                                  {"O_EXCL .P + renameat2 NOREPLACE", HiddenRename},
                                  {"O_EXCL final (no promise)", PlainExclusive}}};
  std::array<double, ways.size()> best{};
  best.fill(1e9);
  // Interleaved, so that each way sees the same moments of the machine.
  for (int r = 0; r < repeats; ++r)
    for (size_t w = 0; w < ways.size(); ++w) {
      const double s = TimeOnce(folder, ways[w].Save, files, body.data());
      if (s < 0) {
        std::fprintf(stderr, "%s failed in %s\n", ways[w].Name, folder.c_str());
        return 1;
      }
      best[w] = std::min(best[w], s);
    }
  for (size_t w = 0; w < ways.size(); ++w)
    std::printf("  %-12s %-34s %6.2f us\n", folder.c_str(), ways[w].Name, best[w] * 1e6 / files);
  return 0;
}
