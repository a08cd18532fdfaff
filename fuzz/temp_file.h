#pragma once
// One scratch file per fuzz process, for the targets whose code under test
// writes a file; removed when the process ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pixreel::fuzz {

inline const std::string& ScratchPath(const char* Name) {
  static const std::string path = [Name] {
    // In memory where there is such a folder: a file system on disk makes
    // these targets several times slower.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm", ec)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
    std::string p = (folder / (std::string("pixreel-") + Name + "-" + std::to_string(::getpid()))).string();
    static std::string removed;
    removed = p;
    std::atexit([] { std::filesystem::remove(removed); });
    return p;
  }();
  return path;
}

inline std::string ReadWhole(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
  if (!out) std::abort();
}

}  // namespace pixreel::fuzz
