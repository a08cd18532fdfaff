#include "app/run/output/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "app/run/output/output_name.h"

namespace pixreel {

namespace {

// A name no other file of the folder has yet, with the odds of a clash
// small enough for the few tries below.
std::string RandomTag() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag(10, '0');
  for (char& c : tag) c = kDigits[gen() % (sizeof kDigits - 1)];
  return tag;
}

// A file of Dir without a name (O_TMPFILE) where Unnamed and the file
// system has those, else under a hidden name, which goes to Hidden. Open
// for reading too, so that Keep can copy it. 0 or the errno value.
int MakeFileIn(const std::string& Dir, bool Unnamed, int& Fd, std::string& Hidden) {
  if (Unnamed) {
    Fd = ::open(Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (Fd >= 0) return 0;
    // No O_TMPFILE on this file system (EISDIR: on a kernel that
    // predates it).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = Dir + "/.P" + RandomTag();
    Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Fd >= 0) {
      Hidden = std::move(path);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Buffers between bodies: a sink is made for every URL queued, and a
// buffer made and freed for each cost the run's thread more than the
// body's own write. At most kMaxSpare wait; DropSpareBuffers frees them.
constexpr size_t kMaxSpare = 32;
std::mutex g_spare_mu;
std::vector<std::unique_ptr<uint8_t[]>> g_spare_buffers;  // under g_spare_mu

std::unique_ptr<uint8_t[]> SpareBuffer() {
  {
    const std::lock_guard<std::mutex> lock(g_spare_mu);
    if (!g_spare_buffers.empty()) {
      std::unique_ptr<uint8_t[]> buffer = std::move(g_spare_buffers.back());
      g_spare_buffers.pop_back();
      return buffer;
    }
  }
  return std::make_unique_for_overwrite<uint8_t[]>(TFileSink::kBufferSize);
}

// Size bytes from the start of From to the end of To. 0 or the errno value.
int CopyBytes(int From, int To, int64_t Size) {
  if (::lseek(From, 0, SEEK_SET) != 0) return errno;
  char buffer[64 * 1024];
  while (Size > 0) {
    const ssize_t n = ::read(From, buffer, static_cast<size_t>(std::min<int64_t>(Size, sizeof buffer)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = ::write(To, buffer + at, static_cast<size_t>(n - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      at += w;
    }
    Size -= n;
  }
  return 0;
}

}  // namespace

TFileSink::TFileSink(std::string Folder) : folder_(std::move(Folder)) {}

TFileSink::~TFileSink() {
  Discard();
  ParkBuffer();
}

void TFileSink::ParkBuffer() {
  if (!buffer_) return;
  const std::lock_guard<std::mutex> lock(g_spare_mu);
  if (g_spare_buffers.size() < kMaxSpare) g_spare_buffers.push_back(std::move(buffer_));
  buffer_.reset();
}

void TFileSink::DropSpareBuffers() {
  std::vector<std::unique_ptr<uint8_t[]>> spares;
  const std::lock_guard<std::mutex> lock(g_spare_mu);
  spares.swap(g_spare_buffers);
}

bool TFileSink::Begin() {
  writer_.Cancel();
  ForgetBody();
  // A body fetched again keeps its file, emptied.
  if (fd_ >= 0 && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)) CloseFile();
  if (InPart() && fd_ >= 0) part_->Restart(0);
  return true;
}

bool TFileSink::Resume(int64_t Offset) {
  if (err_ != 0 || Offset < 0 || Offset > size_ || !DrainWriter()) return false;
  const int64_t on_disk = size_ - static_cast<int64_t>(used_);
  // Ranges' bytes past Offset are no part of one body from byte 0.
  const bool in_ranges = std::exchange(in_ranges_, false);
  if (Offset >= on_disk && !in_ranges) {
    used_ = static_cast<size_t>(Offset - on_disk);
  } else {
    used_ = 0;
    if (::ftruncate(fd_, Offset) != 0 || ::lseek(fd_, 0, SEEK_END) != Offset) {
      Fail(TFailure::Write, errno);
      return false;
    }
  }
  size_ = Offset;
  head_used_ = std::min(head_used_, static_cast<size_t>(Offset));
  if (InPart() && fd_ >= 0) part_->Restart(Offset - static_cast<int64_t>(used_));
  return true;
}

bool TFileSink::Announced(int64_t Length) {
  if (err_ != 0) return false;
  if (FMaxSize > 0 && Length > FMaxSize - size_) {
    Fail(TFailure::TooLarge, EFBIG);
    return false;
  }
  return true;
}

bool TFileSink::Write(const uint8_t* Data, size_t Size) {
  if (err_ != 0) return false;
  if (Size == 0) return true;
  if (FMaxSize > 0 && static_cast<uint64_t>(size_) + Size > static_cast<uint64_t>(FMaxSize)) {
    Fail(TFailure::TooLarge, EFBIG);
    return false;
  }
  if (head_used_ < head_.size() && size_ == static_cast<int64_t>(head_used_)) {
    const size_t n = std::min(Size, head_.size() - head_used_);
    std::memcpy(head_.data() + head_used_, Data, n);
    head_used_ += n;
  }
  size_ += static_cast<int64_t>(Size);
  if (writer_.Active()) {
    if (writer_.Append(Data, Size)) {
      PartHeld(false);
      return true;
    }
    Fail(TFailure::Write, writer_.Finish());
    return false;
  }
  if (!buffer_) buffer_ = SpareBuffer();
  if (used_ + Size > kBufferSize) {
    if (!Flush()) return false;
    // A piece as large as the buffer gains nothing from a copy.
    if (Size >= kBufferSize) return WriteOut(Data, Size);
  }
  std::memcpy(buffer_.get() + used_, Data, Size);
  used_ += Size;
  return used_ < kBufferSize || Flush();
}

std::span<uint8_t> TFileSink::Room(size_t Want) {
  if (err_ != 0) return {};
  // Without a thread the body goes on being written by Write.
  if (!writer_.Active() && (size_ <= kWriterFrom || fd_ < 0 || !Flush() || !writer_.Start(fd_))) return {};
  // A part's record follows what the thread has written.
  PartHeld(false);
  return writer_.Room(Want);
}

void TFileSink::End() {
  EndBody();
  // All of it in the file: the buffer waits for the worker's next body.
  if (used_ == 0) ParkBuffer();
}

void TFileSink::EndBody() {
  // On the worker's thread: the run's waits for no write.
  const bool aside = writer_.Active();
  if (aside) (void)DrainWriter();
  // A part takes every byte at once, so a kill after the exchange loses
  // none of them.
  if (part_) {
    if (err_ == 0 && used_ > 0) (void)Flush();
    PartHeld(true);
    return;
  }
  if (aside) return;
  if (err_ != 0 || fd_ >= 0 || used_ == 0) return;
  int fd = -1;
  std::string hidden;
  if (MakeFileIn(place_.empty() ? folder_ : folder_ + "/" + place_, FUseUnnamedFile, fd, hidden) != 0) return;
  for (size_t at = 0; at < used_;) {
    const ssize_t n = ::write(fd, buffer_.get() + at, used_ - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (!hidden.empty()) ::unlink(hidden.c_str());
      return;
    }
    at += static_cast<size_t>(n);
  }
  fd_ = fd;
  temp_path_ = std::move(hidden);
  used_ = 0;
}

int TFileSink::PlaceWhole(int64_t Length) {
  if (InPart() && fd_ >= 0) {
    // The part's own file, its record emptied before its bytes go.
    ForgetBody();
    part_->Restart(0);
    if (::ftruncate(fd_, 0) != 0 || ::posix_fallocate(fd_, 0, Length) != 0) return -1;
    in_ranges_ = true;
    return fd_;
  }
  Discard();
  if (!Open(place_.empty() ? folder_ : folder_ + "/" + place_)) {
    Discard();
    return -1;
  }
  // The blocks reserved at once: a full disk fails here, not in the middle
  // of a range, and the ranges' writes do not scatter the file.
  if (const int err = ::posix_fallocate(fd_, 0, Length); err != 0) {
    Discard();
    return -1;
  }
  in_ranges_ = true;
  return fd_;
}

void TFileSink::TookInPlace(int64_t Size, int WriteError) {
  if (WriteError != 0 || fd_ < 0) return Fail(TFailure::Write, WriteError != 0 ? WriteError : EBADF);
  if (::ftruncate(fd_, Size) != 0 || ::lseek(fd_, Size, SEEK_SET) != Size)
    return Fail(TFailure::Write, errno);
  in_ranges_ = false;
  // One body from byte 0 again, as the record says from now on.
  if (InPart()) part_->Restart(Size);
  used_ = 0;
  size_ = Size;
  const ssize_t head = ::pread(fd_, head_.data(), std::min(head_.size(), static_cast<size_t>(Size)), 0);
  head_used_ = head > 0 ? static_cast<size_t>(head) : 0;
}

TSaveResult TFileSink::Keep(const std::string& Name, std::optional<std::time_t> Modified) {
  TTakenNames none;
  return Keep(Name, none, Modified);
}

TSaveResult TFileSink::Keep(const std::string& Name, TTakenNames& Taken,
                            std::optional<std::time_t> Modified) {
  return Keep(Name, Taken, nullptr, Modified);
}

TSaveResult TFileSink::Keep(const std::string& Name, TTakenNames& Taken, const TNextName& Next,
                            std::optional<std::time_t> Modified) {
  TSaveResult r;
  (void)DrainWriter();
  const size_t slash = Name.rfind('/');
  const std::string dir = slash == std::string::npos ? folder_ : folder_ + "/" + Name.substr(0, slash);
  // A body still in the buffer has its file made beside its name.
  if (err_ == 0 && (fd_ >= 0 || Open(dir))) (void)Flush();
  if (err_ != 0) {
    r.Path = folder_ + "/" + Name;
    r.Error = failure_ == TFailure::Create ? CannotCreateText(r.Path, err_) : CannotWriteText(r.Path, err_);
    Discard();
    return r;
  }
  // Before the link: the file never shows under its name with another time.
  StampModified(Modified);
  int taken_at = -1;
  if (const int err = LinkIntoPlace(Name, dir, Taken, Next, Modified, r, taken_at); err != 0) {
    r.Error = CannotCreateText(r.Path, err);
    Discard();
    return r;
  }
  // Whole and named: the part and its record have done their work (a part
  // copied onto another file system is still there).
  if (part_) {
    part_->Remove(true);
    part_.reset();
  }
  // Some file systems report a failed write only when the file is closed.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    r.Error = CannotWriteText(r.Path, errno);
    ::unlink(r.Path.c_str());
    Discard();
    return r;
  }
  if (!Next) Taken.Took(Name, taken_at);
  Discard();
  r.Ok = true;
  return r;
}

void TFileSink::StampModified(std::optional<std::time_t> Modified) {
  if (!Modified) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {*Modified, 0}};
  (void)::futimens(fd_, times);
}

int TFileSink::LinkIntoPlace(const std::string& Name, const std::string& Dir, TTakenNames& Taken,
                             const TNextName& Next, std::optional<std::time_t> Modified, TSaveResult& Result,
                             int& TakenAt) {
  if (made_folder_) Taken.Clear();
  made_folder_ = false;
  int err = LinkFirstFree(Name, Taken, Next, Result, TakenAt);
  // The folder removed during the fetch, or a subfolder of the name not
  // made yet: made, as for a save, and empty.
  if (err == ENOENT) {
    MakeFolder(Dir);
    Taken.Clear();
    err = LinkFirstFree(Name, Taken, Next, Result, TakenAt);
  }
  // The name on another file system than the file (a place not known
  // when the body began): the file is made again beside the name.
  if (err == EXDEV) {
    err = MoveTo(Dir);
    if (err == 0) {
      StampModified(Modified);
      err = LinkFirstFree(Name, Taken, Next, Result, TakenAt);
    }
  }
  return err;
}

int TFileSink::LinkFirstFree(const std::string& Name, TTakenNames& Taken, const TNextName& Next,
                             TSaveResult& Result, int& TakenAt) {
  int err = EEXIST;
  std::string base = Name;
  if (Next) {
    // A pass again (the folder made, the file moved) goes on from the name
    // tried last; at most kMaxNameClash names are stepped over.
    std::optional<std::string> name = Result.Name.empty() ? Name : Result.Name;
    for (int tries = 0; name && tries <= kMaxNameClash && err == EEXIST; ++tries) {
      base = *name;
      Result.Name = *name;
      Result.Path = folder_ + "/" + Result.Name;
      err = LinkAs(Result.Path);
      if (err == 0) TakenAt = 0;
      if (err != EEXIST) return err;
      Taken.CountClash();
      name = Next();
    }
    if (name) return err;
  }
  // From the first name the run has not taken yet: a run of one name costs
  // one link a file. Past kMaxNameClash the last name is tried once, so
  // that the error names it.
  for (int n = std::min(Next ? 1 : Taken.FirstToTry(base), kMaxNameClash);
       n <= kMaxNameClash && err == EEXIST; ++n) {
    Result.Name = ClashName(base, n);
    Result.Path = folder_ + "/" + Result.Name;
    err = LinkAs(Result.Path);
    if (err == EEXIST) Taken.CountClash();
    if (err == 0) TakenAt = n;
  }
  return err;
}

void TFileSink::ShedBuffer() {
  if (used_ == 0) ParkBuffer();
}

bool TFileSink::TakePart(std::unique_ptr<TPartFile> Part, int64_t Held) {
  Discard();
  int fd = -1;
  if (Part->Open(Held, fd, made_folder_) != 0) return false;
  fd_ = fd;
  temp_path_ = Part->Path();
  size_ = Held;
  // The first bytes, for --sniff and --accept-type, as a body from byte 0
  // would have them.
  const ssize_t n = ::pread(fd, head_.data(), static_cast<size_t>(std::min<int64_t>(Held, kSniffBytes)), 0);
  head_used_ = n > 0 ? static_cast<size_t>(n) : 0;
  part_ = std::move(Part);
  return true;
}

bool TFileSink::TakePartInRanges(std::unique_ptr<TPartFile> Part, const TPartFile::TFound& Found) {
  Discard();
  int fd = -1;
  if (Part->OpenRanges(Found, fd, made_folder_) != 0) return false;
  fd_ = fd;
  temp_path_ = Part->Path();
  size_ = Found.Length;
  const ssize_t n =
      ::pread(fd, head_.data(), static_cast<size_t>(std::min<int64_t>(Found.Held, kSniffBytes)), 0);
  head_used_ = n > 0 ? static_cast<size_t>(n) : 0;
  part_ = std::move(Part);
  in_ranges_ = true;
  return true;
}

void TFileSink::PartHeld(bool Now) {
  if (!InPart() || fd_ < 0 || in_ranges_) return;
  // Where the file ends, not size_: bytes counted may still be on their
  // way out.
  const off_t on_disk = ::lseek(fd_, 0, SEEK_CUR);
  if (on_disk >= 0) part_->Held(on_disk, Now);
}

void TFileSink::Discard() {
  // A part keeps what it has for a next run.
  if (part_) {
    (void)DrainWriter();
    if (err_ == 0 && used_ > 0) (void)Flush();
    PartHeld(true);
  }
  CloseFile();
  part_.reset();
  ForgetBody();
}

void TFileSink::ForgetBody() {
  in_ranges_ = false;
  used_ = 0;
  size_ = 0;
  head_used_ = 0;
  failure_ = TFailure::None;
  err_ = 0;
}

bool TFileSink::Open(const std::string& Dir) {
  if (part_) {
    const int err = part_->Open(0, fd_, made_folder_);
    if (err != 0) Fail(TFailure::Create, err);
    if (err == 0) temp_path_ = part_->Path();
    return err == 0;
  }
  int err = MakeFileIn(Dir, FUseUnnamedFile, fd_, temp_path_);
  if (err == ENOENT) {
    MakeFolder(Dir);
    made_folder_ = true;
    err = MakeFileIn(Dir, FUseUnnamedFile, fd_, temp_path_);
  }
  if (err != 0) Fail(TFailure::Create, err);
  return err == 0;
}

int TFileSink::MoveTo(const std::string& Dir) {
  int fd = -1;
  std::string hidden;
  if (const int err = MakeFileIn(Dir, FUseUnnamedFile, fd, hidden); err != 0) return err;
  if (const int err = CopyBytes(fd_, fd, size_); err != 0) {
    ::close(fd);
    if (!hidden.empty()) ::unlink(hidden.c_str());
    return err;
  }
  CloseFile();
  fd_ = fd;
  temp_path_ = std::move(hidden);
  return 0;
}

bool TFileSink::WriteOut(const uint8_t* Data, size_t Size) {
  if (fd_ < 0 && !Open(place_.empty() ? folder_ : folder_ + "/" + place_)) return false;
  while (Size > 0) {
    const ssize_t n = ::write(fd_, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(TFailure::Write, n < 0 ? errno : EIO);
      return false;
    }
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  PartHeld(false);
  return true;
}

bool TFileSink::DrainWriter() {
  if (!writer_.Active()) return err_ == 0;
  if (const int err = writer_.Finish(); err != 0) {
    Fail(TFailure::Write, err);
    return false;
  }
  return true;
}

bool TFileSink::Flush() {
  if (used_ == 0) return true;
  const size_t n = used_;
  used_ = 0;
  return WriteOut(buffer_.get(), n);
}

int TFileSink::LinkAs(const std::string& Path) {
  if (temp_path_.empty()) {
    // The descriptor itself is the cheaper link (no lookup through /proc),
    // allowed to the file's opener since Linux 6.10 and before that only
    // with CAP_DAC_READ_SEARCH: refused (ENOENT) once, /proc from then on.
    static std::atomic<bool> by_descriptor{true};
    int err = 0;
    if (by_descriptor.load(std::memory_order_relaxed)) {
      if (::linkat(fd_, "", AT_FDCWD, Path.c_str(), AT_EMPTY_PATH) == 0) return 0;
      err = errno;
      if (err != ENOENT && err != EPERM) return err;
    }
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      // The same name failed by the descriptor: it was the descriptor.
      if (err != 0) by_descriptor.store(false, std::memory_order_relaxed);
      return 0;
    }
    return errno;
  }
  // A rename that never replaces: one call where a link and an unlink
  // take two.
  if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, Path.c_str(), RENAME_NOREPLACE) == 0) {
    temp_path_.clear();
    return 0;
  }
  if (errno != EINVAL) return errno;
  // No RENAME_NOREPLACE on this file system: a link, which never replaces
  // either.
  if (::link(temp_path_.c_str(), Path.c_str()) != 0) return errno;
  ::unlink(temp_path_.c_str());
  temp_path_.clear();
  return 0;
}

void TFileSink::Fail(TFailure Kind, int Err) {
  failure_ = Kind;
  err_ = Err;
  used_ = 0;
  PartHeld(true);
  CloseFile();
}

void TFileSink::CloseFile() {
  writer_.Cancel();
  in_ranges_ = false;
  // A part's file stays under its hidden name.
  const bool part = InPart();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty() && !part) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

}  // namespace pixreel
