/*
 * Keeps a text file of URLs with the names they were saved under, a tab between the two, and a map
 * of the same pairs for lookups. Open reads the file into the map and must succeed before Append,
 * which writes a line through the same descriptor and then updates the map. Append escapes tabs
 * and line ends before it stores or writes, so the map holds escaped text.
 */
#include "app/run/download_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/run/body_saver.h"
#include "base/codepage.h"

namespace pixreel {

namespace {

// The bytes that would break a line of the file.
std::string Escaped(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    if (c == '\t')
      out += "%09";
    else if (c == '\n')
      out += "%0A";
    else if (c == '\r')
      out += "%0D";
    else
      out += c;
  }
  return out;
}

std::string CannotReadText(const std::string& Path, int Err) {
  return "Cannot read file \"" + FromWide(Utf8ToWide(Path)) + "\". " + std::strerror(Err);
}

}  // namespace

TDownloadArchive::~TDownloadArchive() {
  if (fd_ >= 0) ::close(fd_);
}

bool TDownloadArchive::Open(const std::string& Path, std::string& Error) {
  if (fd_ >= 0) ::close(fd_);
  saved_.clear();
  needs_newline_ = false;
  path_ = Path;
  // O_RDWR lets one descriptor read the old lines here and append new ones later.
  fd_ = ::open(Path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    Error = CannotCreateText(Path, errno);
    return false;
  }
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Error = CannotReadText(Path, errno);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  // An unterminated last line would run into the next one, so Append then begins with a line feed.
  needs_newline_ = !text.empty() && text.back() != '\n';
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    // Lets a file with CR LF line ends give the same names.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t tab = line.find('\t');
    // Skips a line without a tab or with no URL before it, such as one cut short within its URL.
    if (tab == std::string_view::npos || tab == 0) continue;
    // A URL seen twice keeps its first name.
    saved_.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return true;
}

// Keys are escaped, so a URL holding a tab is looked up with "%09" in its place.
bool TDownloadArchive::Contains(std::string_view Url) const { return saved_.count(Escaped(Url)) != 0; }

std::string TDownloadArchive::SavedName(std::string_view Url) const {
  auto it = saved_.find(Escaped(Url));
  return it == saved_.end() ? std::string() : it->second;
}

bool TDownloadArchive::Append(std::string_view Url, std::string_view Name, std::string& Error) {
  if (fd_ < 0) {
    Error = CannotWriteText(path_, EBADF);
    return false;
  }
  std::string url = Escaped(Url);
  std::string name = Escaped(Name);
  // One write of the whole line: O_APPEND puts it at the end as one piece.
  std::string line;
  // The 3 is the tab, the closing line feed and the optional leading one.
  line.reserve(url.size() + name.size() + 3);
  if (needs_newline_) line += '\n';
  line += url;
  line += '\t';
  line += name;
  line += '\n';
  bool cut = false;
  if (const int err = AppendLine(fd_, line, cut); err != 0) {
    // A full disk: what went out is a cut line, and the next one starts anew.
    if (cut) needs_newline_ = true;
    Error = CannotWriteText(path_, err);
    return false;
  }
  needs_newline_ = false;
  // Done after the write, so a failed append adds no entry. emplace keeps an older name, as Open
  // does.
  saved_.emplace(std::move(url), std::move(name));
  return true;
}

}  // namespace pixreel
