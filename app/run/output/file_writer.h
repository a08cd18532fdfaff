#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace pixreel {

// Writes a file's bytes on a thread of its own, so that the thread that
// receives them only fills blocks and hands them over: it waits for the disk
// only while all kBlocks are queued, which bounds the memory at kBlocks *
// kBlockSize whatever the body's size and the disk's speed. The blocks are
// small, so that the writer finds them still in a cache; what is queued goes
// out in order, consecutive blocks in one large write. After the first
// failed write nothing more is written and every call refuses; Finish tells
// the error. The calls come from one thread at a time; Written may be read
// from any.
class TFileWriter {
 public:
  static constexpr size_t kBlockSize = size_t{128} * 1024;
  static constexpr size_t kBlocks = 16;

  TFileWriter() = default;
  // As Cancel.
  ~TFileWriter();
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;

  // Starts the thread writing to Fd (not owned, kept open until Finish or
  // Cancel). False when no thread could be started: the caller writes
  // itself. Appended bytes go where Fd's offset is, positional ones where
  // they say.
  [[nodiscard]] bool Start(int Fd);
  bool Active() const { return thread_.joinable(); }
  // Size bytes after the ones appended before. False once a write has
  // failed.
  [[nodiscard]] bool Append(const uint8_t* Data, size_t Size);
  // Room for at least AtLeast (at most kBlockSize) of the next appended
  // bytes, to receive them into: Append of bytes at its start, no more
  // than its size, takes them without a copy. A block with less room left
  // goes as it is. Valid until the next call; empty once a write has
  // failed.
  std::span<uint8_t> Room(size_t AtLeast);
  // Size bytes at Offset of the file (ranges of one file written in
  // place), after every block handed over before. False once a write has
  // failed.
  [[nodiscard]] bool WriteAt(int64_t Offset, const uint8_t* Data, size_t Size);
  // Every byte handed over is written, or a write failed; the thread has
  // ended and the blocks' memory is gone. 0, or the errno value of the
  // failed write.
  [[nodiscard]] int Finish();
  // Blocks not written yet are dropped (the one being written is let
  // finish); the thread has ended.
  void Cancel();
  // Bytes written into the file so far.
  int64_t Written() const { return written_.load(std::memory_order_acquire); }

 private:
  struct TBlock {
    std::unique_ptr<uint8_t[]> data;
    size_t used = 0;
    int64_t at = -1;  // where it goes; -1: at the file's offset
  };
  // Size bytes into the block being filled, which starts at At (or -1).
  bool Put(int64_t At, const uint8_t* Data, size_t Size);
  // The block being filled queued; false once a write has failed.
  bool HandOver();
  // The next free block, waited for; false once a write has failed.
  bool TakeFree();
  void Run();
  // The blocks taken from the queue, in order: runs of appended ones in
  // one writev each. 0 or the errno value.
  int WriteOut(std::vector<TBlock>& Blocks);
  // The thread told to end, with what is queued (Drop: without), and
  // joined.
  void Stop(bool Drop);

  int fd_ = -1;
  std::thread thread_;
  TBlock filling_;  // the receiving thread's own; no lock
  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable wake_filler_;
  // Guarded by mutex_.
  std::deque<TBlock> queued_;
  std::vector<TBlock> free_;
  bool ending_ = false;
  int error_ = 0;
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> written_{0};
};

}  // namespace pixreel
