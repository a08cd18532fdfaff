/*
 * Implements the stream on a reference-counted block: each buffer has its own size and position,
 * while several may hold one block. Writers go through Grow first, which gives a sharing buffer
 * its own copy before any byte changes. AppendSpace and Commit form a pair, with no other change
 * to the buffer between them.
 */
#include "base/byte_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace pixreel {

namespace {
// Buffers above this keep no storage once cleared, so one huge body does not
// pin its memory for the rest of the program.
constexpr size_t kKeepOnClear = 1 << 20;

// A large body is written once from front to back: huge pages spare it a
// page fault per 4 KiB. Only a hint; the kernel may ignore it.
void AdviseHugePages(void* data, size_t capacity) {
  constexpr size_t kLarge = 8u << 20;
  if (capacity < kLarge) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned start, so begin rounds up and end rounds down to whole pages
  // inside the block. With 4096-byte pages, data at 0x1010 gives begin 0x2000.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + capacity) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

TByteBuffer::Block::~Block() { std::free(data); }

size_t TByteBuffer::Read(void* dst, size_t count) {
  // The position may lie past the end, where the unsigned subtraction below would wrap.
  if (position_ >= static_cast<int64_t>(size_)) return 0;
  size_t avail = size_ - static_cast<size_t>(position_);
  if (count > avail) count = avail;
  if (count) std::memcpy(dst, Data() + position_, count);
  position_ += static_cast<int64_t>(count);
  return count;
}

void TByteBuffer::Grow(size_t needed) {
  const bool shared = block_ && block_.use_count() > 1;
  if (!shared && needed <= Capacity()) return;
  // Doubles from at least 4096: needing 10000 bytes gives 4096, 8192, 16384. Where doubling would
  // overflow, exactly the needed size is taken.
  size_t cap = Capacity() < 4096 ? 4096 : Capacity();
  while (cap < needed) cap = cap > (SIZE_MAX / 2) ? needed : cap * 2;
  // realloc would pull the bytes from under the other holders, so a shared block is copied even
  // when it is large enough.
  if (shared) {
    auto own = std::make_shared<Block>();
    own->data = static_cast<uint8_t*>(std::malloc(cap));
    if (!own->data) throw std::bad_alloc();
    own->capacity = cap;
    if (size_) std::memcpy(own->data, block_->data, size_);
    block_ = std::move(own);
    return;
  }
  if (!block_) block_ = std::make_shared<Block>();
  void* p = std::realloc(block_->data, cap);
  // A failed realloc leaves the old block valid and still owned, so the content survives the
  // throw.
  if (!p) throw std::bad_alloc();
  block_->data = static_cast<uint8_t*>(p);
  block_->capacity = cap;
  AdviseHugePages(p, cap);
}

void TByteBuffer::Write(const void* src, size_t count) {
  if (count == 0) return;
  size_t pos = static_cast<size_t>(position_);
  if (pos > SIZE_MAX - count) throw std::bad_alloc();
  size_t end = pos + count;
  Grow(end);
  uint8_t* data = block_->data;
  // Fills the gap left by a position past the end: with size 10 and position 15, bytes 10 to 14
  // become zero.
  if (pos > size_) std::memset(data + size_, 0, pos - size_);
  std::memcpy(data + pos, src, count);
  if (end > size_) size_ = end;
  position_ = static_cast<int64_t>(end);
}

void TByteBuffer::Append(const void* src, size_t count) {
  position_ = static_cast<int64_t>(size_);
  Write(src, count);
}

uint8_t* TByteBuffer::AppendSpace(size_t count) {
  if (size_ > SIZE_MAX - count) throw std::bad_alloc();
  Grow(size_ + count);
  return block_->data + size_;
}

void TByteBuffer::Commit(size_t count) {
  // Not checked here: count must not exceed the room AppendSpace was asked for.
  size_ += count;
  position_ = static_cast<int64_t>(size_);
}

void TByteBuffer::Clear() {
  size_ = 0;
  position_ = 0;
  // A shared block is let go, leaving the other holders' content intact; a small block of its own
  // is kept for reuse.
  if (block_ && (block_.use_count() > 1 || block_->capacity > kKeepOnClear)) block_.reset();
}

void TByteBuffer::LoadFrom(const TByteBuffer& other) {
  if (&other == this) {
    position_ = 0;
    return;
  }
  if (block_ && block_ == other.block_) block_.reset();
  // Zeroed before Grow, so that detaching from a shared block copies none of the old bytes.
  size_ = 0;
  position_ = 0;
  Grow(other.size_);
  if (other.size_) std::memcpy(block_->data, other.Data(), other.size_);
  size_ = other.size_;
}

void TByteBuffer::ShareFrom(const TByteBuffer& other) {
  if (&other != this) {
    block_ = other.block_;
    size_ = other.size_;
  }
  position_ = 0;
}

void TByteBuffer::Swap(TByteBuffer& other) noexcept {
  std::swap(block_, other.block_);
  std::swap(size_, other.size_);
  std::swap(position_, other.position_);
}

int TByteBuffer::WriteAllTo(int fd) const {
  size_t done = 0;
  while (done < size_) {
    ssize_t n = ::write(fd, Data() + done, size_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than offered; the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace pixreel
