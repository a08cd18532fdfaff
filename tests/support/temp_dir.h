#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace pixreel::test {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  // The folder made under Parent.
  explicit TempDir(const std::filesystem::path& Parent) {
    std::string tmpl = (Parent / "pixreel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
    auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A folder on another file system than Than in which a test may make its
// own (most often the tmpfs of /dev/shm), or nullopt where there is none.
inline std::optional<std::filesystem::path> OtherFileSystemThan(const std::filesystem::path& Than) {
  struct stat than {};
  if (::stat(Than.c_str(), &than) != 0) return std::nullopt;
  for (const char* candidate : {"/dev/shm", "/run/shm", "/tmp", "/var/tmp"}) {
    struct stat st {};
    if (::stat(candidate, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != than.st_dev &&
        ::access(candidate, W_OK | X_OK) == 0)
      return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

}  // namespace pixreel::test
