#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

namespace pixreel {

// The file of --download-archive: one line per URL saved, "URL<TAB>file
// name<LF>". Each line goes out in one write(2) on an O_APPEND descriptor,
// so a run ended in any way keeps every line it wrote, and runs sharing the
// file never mix their lines. Reading is lenient: CR LF, blank lines and
// lines without a tab are taken or skipped quietly; a last line cut short by
// a kill counts when its tab made it to the file (the URL is then whole).
// Tab, CR and LF of a URL or a name are written as %09, %0D and %0A, and a
// URL is looked up in that form too, so such a URL is one with its
// percent-encoded spelling.
class TDownloadArchive {
 public:
  TDownloadArchive() = default;
  ~TDownloadArchive();
  TDownloadArchive(const TDownloadArchive&) = delete;
  TDownloadArchive& operator=(const TDownloadArchive&) = delete;

  // A longer line is no entry, and is not held while it is read.
  static constexpr size_t kMaxLine = size_t{1} << 20;

  // Opens the file (Path in the file system's encoding), creating it when
  // missing, and reads its lines. False with the user's message in Error
  // when it cannot be opened or read, or is not a regular file (a FIFO, a
  // device, a folder).
  [[nodiscard]] bool Open(const std::string& Path, std::string& Error);

  bool Contains(std::string_view Url) const;
  // The file name saved for Url, as written; empty when unknown.
  std::string SavedName(std::string_view Url) const;
  // URLs known, from the file and from Append.
  size_t Size() const { return saved_.size(); }

  // Appends Url's line at once. False with the user's message in Error when
  // the write failed or was short.
  [[nodiscard]] bool Append(std::string_view Url, std::string_view Name, std::string& Error);

 private:
  // The lines of the open file into saved_, from where it is read to its
  // end. 0 or the errno value of a failed read.
  int ReadEntries();

  std::string path_;
  int fd_ = -1;
  // The file did not end in LF (a cut line): the next line starts with one.
  bool needs_newline_ = false;
  std::unordered_map<std::string, std::string> saved_;  // URL as written -> name
};

}  // namespace pixreel
