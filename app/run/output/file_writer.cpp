/*
 * Runs a file's writes on a second thread while the caller fills the next block. Blocks circulate:
 * TakeFree moves one from free_ to filling_, HandOver queues it, and Run writes it and gives it
 * back. The mutex guards both lists, error_ and ending_ while the thread runs; filling_ belongs to
 * the caller alone, and failed_ lets it notice an error without locking. Start comes first, and
 * Finish or Cancel joins the thread before the descriptor may be closed.
 */
#include "app/run/output/file_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace pixreel {

namespace {

// Size bytes at At, or at the file's offset when At < 0. 0 or the errno
// value.
int WriteAll(int Fd, const uint8_t* Data, size_t Size, int64_t At, std::atomic<int64_t>& Written) {
  while (Size > 0) {
    const ssize_t n = At < 0 ? ::write(Fd, Data, Size) : ::pwrite(Fd, Data, Size, At);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing becomes EIO; retrying it could loop for ever.
    if (n <= 0) return n < 0 ? errno : EIO;
    Data += n;
    Size -= static_cast<size_t>(n);
    if (At >= 0) At += n;
    Written.fetch_add(n, std::memory_order_release);
  }
  return 0;
}

// The pieces of Io (Count of them) at the file's offset, one writev as long
// as the file takes them whole. 0 or the errno value.
int WriteAllV(int Fd, iovec* Io, int Count, std::atomic<int64_t>& Written) {
  while (Count > 0) {
    ssize_t n = ::writev(Fd, Io, Count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    Written.fetch_add(n, std::memory_order_release);
    // After a short write, whole pieces are skipped and the next is trimmed: with pieces of 100
    // and 50 bytes and n = 120, the second goes on at its byte 20 with 30 left.
    while (Count > 0 && static_cast<size_t>(n) >= Io->iov_len) {
      n -= static_cast<ssize_t>(Io->iov_len);
      ++Io;
      --Count;
    }
    if (Count > 0) {
      Io->iov_base = static_cast<uint8_t*>(Io->iov_base) + n;
      Io->iov_len -= static_cast<size_t>(n);
    }
  }
  return 0;
}

}  // namespace

TFileWriter::~TFileWriter() { Cancel(); }

bool TFileWriter::Start(int Fd) {
  Cancel();
  fd_ = Fd;
  error_ = 0;
  failed_.store(false, std::memory_order_relaxed);
  written_.store(0, std::memory_order_relaxed);
  ending_ = false;
  try {
    for (size_t i = 0; i < kBlocks; ++i)
      free_.push_back({std::make_unique_for_overwrite<uint8_t[]>(kBlockSize)});
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    // A refused allocation or thread ends here; TFileSink::Room then gives no room and the body
    // goes on through Write.
    free_.clear();
    fd_ = -1;
    return false;
  }
  return true;
}

bool TFileWriter::Append(const uint8_t* Data, size_t Size) {
  // Received into Room: already in place.
  if (filling_.data && filling_.at < 0 && Data == filling_.data.get() + filling_.used &&
      Size <= kBlockSize - filling_.used) {
    if (failed_.load(std::memory_order_relaxed)) return false;
    filling_.used += Size;
    return filling_.used < kBlockSize || HandOver();
  }
  return Put(-1, Data, Size);
}

std::span<uint8_t> TFileWriter::Room(size_t AtLeast) {
  if (!Active() || failed_.load(std::memory_order_relaxed)) return {};
  // At least 1, so that a full block is handed over rather than returned as an empty span, which
  // means failure.
  AtLeast = std::clamp<size_t>(AtLeast, 1, kBlockSize);
  // A block not full goes too: the writer joins it to the next in one
  // write.
  if (filling_.data && filling_.used > 0 && (filling_.at >= 0 || kBlockSize - filling_.used < AtLeast) &&
      !HandOver())
    return {};
  if (!filling_.data && !TakeFree()) return {};
  // A recycled block keeps the offset of its last use; -1 marks it as an append, which Append
  // checks.
  if (filling_.used == 0) filling_.at = -1;
  return {filling_.data.get() + filling_.used, kBlockSize - filling_.used};
}

bool TFileWriter::WriteAt(int64_t Offset, const uint8_t* Data, size_t Size) {
  return Offset >= 0 && Put(Offset, Data, Size);
}

bool TFileWriter::Put(int64_t At, const uint8_t* Data, size_t Size) {
  if (!Active()) return false;
  while (Size > 0) {
    if (failed_.load(std::memory_order_relaxed)) return false;
    // Appends join appends, a positional piece the one it continues.
    const bool joins = filling_.data && filling_.used < kBlockSize &&
                       (At < 0 ? filling_.at < 0
                               : filling_.at >= 0 && filling_.at + static_cast<int64_t>(filling_.used) == At);
    // A block at offset 1000 holding 200 bytes takes a piece for 1200, but one for 1300 needs a
    // new block.
    if (!joins) {
      if (filling_.data && filling_.used > 0 && !HandOver()) return false;
      if (!filling_.data && !TakeFree()) return false;
      filling_.at = At;
      filling_.used = 0;
    }
    const size_t n = std::min(Size, kBlockSize - filling_.used);
    std::memcpy(filling_.data.get() + filling_.used, Data, n);
    filling_.used += n;
    Data += n;
    Size -= n;
    if (At >= 0) At += static_cast<int64_t>(n);
  }
  // A full block goes at once: the disk need not wait for the next bytes.
  if (filling_.used == kBlockSize) return HandOver();
  // True means taken, not written: a later disk error shows in a following call or in Finish.
  return !failed_.load(std::memory_order_relaxed);
}

bool TFileWriter::HandOver() {
  {
    std::lock_guard lock(mutex_);
    if (error_ != 0) {
      filling_.used = 0;
      return false;
    }
    queued_.push_back(std::move(filling_));
  }
  // Moving the block out leaves its used count behind, which Finish would take for bytes still to
  // hand over.
  filling_ = {};
  wake_writer_.notify_one();
  return true;
}

bool TFileWriter::TakeFree() {
  std::unique_lock lock(mutex_);
  // With every block queued or being written the caller waits here, which bounds the memory.
  wake_filler_.wait(lock, [this] { return !free_.empty() || error_ != 0; });
  if (error_ != 0) return false;
  filling_ = std::move(free_.back());
  free_.pop_back();
  return true;
}

void TFileWriter::Run() {
  std::vector<TBlock> blocks;
  blocks.reserve(kBlocks);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_writer_.wait(lock, [this] { return !queued_.empty() || ending_; });
      // Ending counts only once the queue is empty, so Finish loses no block.
      if (queued_.empty()) return;
      for (TBlock& b : queued_) blocks.push_back(std::move(b));
      queued_.clear();
    }
    // After a failed write the rest is dropped: a file with a hole in it
    // is no use.
    const int err = failed_.load(std::memory_order_relaxed) ? 0 : WriteOut(blocks);
    {
      std::lock_guard lock(mutex_);
      if (err != 0 && error_ == 0) {
        error_ = err;
        failed_.store(true, std::memory_order_relaxed);
      }
      for (TBlock& b : blocks) {
        b.used = 0;
        free_.push_back(std::move(b));
      }
    }
    blocks.clear();
    wake_filler_.notify_one();
  }
}

int TFileWriter::WriteOut(std::vector<TBlock>& Blocks) {
  std::array<iovec, kBlocks> io{};
  for (size_t i = 0; i < Blocks.size();) {
    if (Blocks[i].at >= 0) {
      if (const int err = WriteAll(fd_, Blocks[i].data.get(), Blocks[i].used, Blocks[i].at, written_);
          err != 0)
        return err;
      ++i;
      continue;
    }
    int count = 0;
    // Queue order is kept: two appends, a positional block and an append become one writev, a
    // pwrite and another writev.
    for (; i < Blocks.size() && Blocks[i].at < 0 && count < static_cast<int>(io.size()); ++i, ++count)
      io[static_cast<size_t>(count)] = {Blocks[i].data.get(), Blocks[i].used};
    if (const int err = WriteAllV(fd_, io.data(), count, written_); err != 0) return err;
  }
  return 0;
}

int TFileWriter::Finish() {
  if (Active()) {
    // HandOver refuses only when error_ is already set, and that is returned below.
    if (filling_.used > 0) (void)HandOver();
    Stop(false);
  }
  return error_;
}

void TFileWriter::Cancel() { Stop(true); }

void TFileWriter::Stop(bool Drop) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // A batch Run has already taken is still written, so even Cancel may wait for the disk.
    if (Drop) queued_.clear();
    ending_ = true;
  }
  wake_writer_.notify_one();
  thread_.join();
  queued_.clear();
  free_.clear();
  filling_ = {};
  ending_ = false;
  fd_ = -1;
}

}  // namespace pixreel
