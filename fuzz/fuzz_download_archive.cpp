// TDownloadArchive over arbitrary files and URLs. Input: the file as found
// (up to an empty line), then one "URL<TAB>name" pair per line to append,
// where "\t" and "\r" in the input stand for themselves. Every URL appended
// is known at once, and the file written, opened again, gives back every
// URL with the same saved name and the same count.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run/output/download_archive.h"
#include "temp_file.h"

namespace {

// Escapes of the input for the bytes a line cannot hold.
std::string Unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 't' || s[i + 1] == 'r' || s[i + 1] == 'n')) {
      out += s[i + 1] == 't' ? '\t' : s[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find("\n\n");
  const std::string found(text.substr(0, split));
  std::vector<std::pair<std::string, std::string>> appends;
  if (split != std::string_view::npos) {
    std::string_view rest = text.substr(split + 2);
    while (!rest.empty() && appends.size() < 64) {
      const size_t lf = rest.find('\n');
      const std::string_view line = rest.substr(0, lf);
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      const size_t tab = line.find('\t');
      std::string url = Unescaped(line.substr(0, tab));
      // The run never saves a URL that is empty.
      if (url.empty()) continue;
      appends.emplace_back(std::move(url),
                           Unescaped(tab == std::string_view::npos ? "" : line.substr(tab + 1)));
    }
  }

  const std::string& path = pixreel::fuzz::ScratchPath("archive");
  pixreel::fuzz::WriteWhole(path, found);
  std::vector<std::string> names;
  size_t count = 0;
  {
    pixreel::TDownloadArchive archive;
    std::string error;
    if (!archive.Open(path, error)) std::abort();
    for (const auto& [url, name] : appends) {
      if (!archive.Append(url, name, error)) std::abort();
      if (!archive.Contains(url)) std::abort();
    }
    for (const auto& [url, name] : appends) names.push_back(archive.SavedName(url));
    count = archive.Size();
  }
  pixreel::TDownloadArchive again;
  std::string error;
  if (!again.Open(path, error)) std::abort();
  if (again.Size() != count) std::abort();
  for (size_t i = 0; i < appends.size(); ++i) {
    if (!again.Contains(appends[i].first)) std::abort();
    if (again.SavedName(appends[i].first) != names[i]) std::abort();
  }
  return 0;
}
