#pragma once
// What a run left in a folder.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pixreel::test {

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` as the whole file.
inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The names of the entries of `dir`, sorted.
inline std::vector<std::string> FileNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The extensions of the entries of `dir` (".png"), sorted.
inline std::vector<std::string> Extensions(const std::filesystem::path& dir) {
  std::vector<std::string> exts;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    exts.push_back(e.path().extension().string());
  std::sort(exts.begin(), exts.end());
  return exts;
}

}  // namespace pixreel::test
