#include "app/run/output/download_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/run/output/save_files.h"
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
  return "Cannot read file \"" + CpText(Path) + "\". " + std::strerror(Err);
}

std::string NotARegularFileText(const std::string& Path) {
  return "Cannot use file \"" + CpText(Path) + "\" as the download archive: it is not a regular file.";
}

// The file's entries, fed piece by piece as it is read. Line by line: a
// line past kMaxLine is no entry and is not held.
class TEntryReader {
 public:
  explicit TEntryReader(std::unordered_map<std::string, std::string>& Saved) : saved_(&Saved) {}

  void Feed(std::string_view Piece) {
    while (!Piece.empty()) {
      const size_t end = Piece.find('\n');
      const std::string_view part = Piece.substr(0, end);
      if (!overlong_ && line_.size() + part.size() > TDownloadArchive::kMaxLine) {
        overlong_ = true;
        line_.clear();
      }
      if (!overlong_) line_.append(part);
      if (end == std::string_view::npos) break;
      TakeLine();
      Piece.remove_prefix(end + 1);
    }
  }

  // The last line, when the file does not end in LF.
  void Finish() {
    if (!line_.empty() || overlong_) TakeLine();
  }

 private:
  void TakeLine() {
    std::string_view view(line_);
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    const size_t tab = view.find('\t');
    // A URL seen twice keeps its first name.
    if (!overlong_ && tab != std::string_view::npos && tab != 0)
      saved_->emplace(std::string(view.substr(0, tab)), std::string(view.substr(tab + 1)));
    line_.clear();
    overlong_ = false;
  }

  std::unordered_map<std::string, std::string>* saved_;
  std::string line_;
  bool overlong_ = false;
};

}  // namespace

TDownloadArchive::~TDownloadArchive() {
  if (fd_ >= 0) ::close(fd_);
}

bool TDownloadArchive::Open(const std::string& Path, std::string& Error) {
  if (fd_ >= 0) ::close(fd_);
  saved_.clear();
  needs_newline_ = false;
  path_ = Path;
  // O_NONBLOCK: a FIFO given by mistake must not hang the open; it is
  // refused below like any file that is not a regular one.
  fd_ = ::open(Path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0) {
    Error = CannotCreateText(Path, errno);
    return false;
  }
  auto fail = [&](std::string Text) {
    Error = std::move(Text);
    ::close(fd_);
    fd_ = -1;
    return false;
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(CannotReadText(Path, errno));
  if (!S_ISREG(st.st_mode)) return fail(NotARegularFileText(Path));
  (void)::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  if (const int err = ReadEntries(); err != 0) return fail(CannotReadText(Path, err));
  return true;
}

int TDownloadArchive::ReadEntries() {
  TEntryReader reader(saved_);
  char last = '\n';
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    last = buf[n - 1];
    reader.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  needs_newline_ = last != '\n';
  reader.Finish();
  return 0;
}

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
  saved_.emplace(std::move(url), std::move(name));
  return true;
}

}  // namespace pixreel
