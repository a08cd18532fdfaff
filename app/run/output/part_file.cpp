#include "app/run/output/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "app/run/output/save_files.h"

namespace pixreel {

namespace {

// FNV-1a, 64 bits: the same name for a URL in every build, unlike
// std::hash. Another URL of the same hash is told apart by its record.
uint64_t UrlHash(const std::string& Url) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : Url) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

TPartFile::TPartFile(std::string Dir, std::string Url)
    : dir_(std::move(Dir)), path_(dir_ + "/" + NameFor(Url)), record_path_(path_ + ".json") {
  record_.Url = std::move(Url);
}

std::string TPartFile::NameFor(const std::string& Url) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(UrlHash(Url)));
  return std::string(".pixreel-") + hex + ".part";
}

TPartFile::TFound TPartFile::Find() {
  TFound found;
  const std::optional<TPartRecord> record = ReadPartRecord(record_path_);
  if (!record || record->Url != record_.Url) return found;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return found;
  found.Held = std::min<int64_t>(record->HeldFromStart(), st.st_size);
  if (!record->Ranges.empty()) {
    found.Ranges = record->Ranges;
    for (const TPartRecord::TSpan& span : record->Held)
      if (span.From < st.st_size) found.Spans.push_back({span.From, std::min<int64_t>(span.To, st.st_size)});
  }
  record_.Length = record->Length;
  record_.ETag = record->ETag;
  record_.LastModified = record->LastModified;
  found.Length = record->Length;
  found.IfRange = record->IfRange();
  found.ETag = record->ETag;
  return found;
}

int TPartFile::OpenLocked(int& Fd, bool& MadeFolder) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  Fd = ::open(path_.c_str(), kFlags, 0644);
  if (Fd < 0 && errno == ENOENT) {
    MakeFolder(dir_);
    MadeFolder = true;
    Fd = ::open(path_.c_str(), kFlags, 0644);
  }
  if (Fd < 0) return errno;
  // One writer a part: the same URL twice in a run, or two runs into one
  // folder, would mix their bytes.
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(Fd);
    Fd = -1;
    return err;
  }
  return 0;
}

int TPartFile::Open(int64_t Keep, int& Fd, bool& MadeFolder) {
  if (const int err = OpenLocked(Fd, MadeFolder); err != 0) return err;
  if (::ftruncate(Fd, Keep) != 0 || ::lseek(Fd, Keep, SEEK_SET) != Keep) {
    const int err = errno;
    ::close(Fd);
    Fd = -1;
    return err;
  }
  // Written as the file is made: a kill before the first step still
  // leaves a record to continue from.
  WriteRecord(Keep);
  return 0;
}

int TPartFile::OpenRanges(const TFound& Found, int& Fd, bool& MadeFolder) {
  if (const int err = OpenLocked(Fd, MadeFolder); err != 0) return err;
  // The spans cut to the file as it was: once it is made longer, the
  // record must not name the zeros that fill it.
  if (HeldInRanges(Found.Ranges, Found.Spans) != 0) ::unlink(record_path_.c_str());
  if (::ftruncate(Fd, Found.Length) != 0) {
    const int err = errno;
    ::close(Fd);
    Fd = -1;
    return err;
  }
  return 0;
}

void TPartFile::SetFacts(const TFacts& Facts) {
  record_.Length = Facts.Length;
  record_.ETag = Facts.ETag;
  record_.LastModified = Facts.LastModified;
}

void TPartFile::Restart(int64_t From) {
  recorded_ = -1;
  WriteRecord(From);
  // An older record would name bytes the file is about to lose.
  if (recorded_ != From) ::unlink(record_path_.c_str());
}

void TPartFile::Held(int64_t OnDisk, bool Now) {
  if (Now ? OnDisk != recorded_ : OnDisk - recorded_ >= kRecordStep) WriteRecord(OnDisk);
}

int TPartFile::HeldInRanges(std::vector<TPartRecord::TSpan> Ranges, std::vector<TPartRecord::TSpan> Held) {
  record_.Ranges = std::move(Ranges);
  record_.Held = std::move(Held);
  // The next body on one connection writes its record afresh.
  recorded_ = -1;
  return WritePartRecord(record_path_, record_);
}

void TPartFile::Remove(bool File) const {
  ::unlink(record_path_.c_str());
  if (File) ::unlink(path_.c_str());
}

void TPartFile::WriteRecord(int64_t Held) {
  // A length the body has outgrown (a head that told none, or a wrong one)
  // is not kept: the record would not read back.
  if (record_.Length >= 0 && Held > record_.Length) record_.Length = -1;
  record_.HoldFromStart(Held);
  // A record that cannot be written costs only the resume: the next run
  // starts over or from an older record, whose bytes are still there.
  if (WritePartRecord(record_path_, record_) == 0) recorded_ = Held;
}

}  // namespace pixreel
