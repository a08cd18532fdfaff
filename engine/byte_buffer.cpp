/*
 * A growable byte array on malloc storage, with one position shared by Read and Write. The first
 * size_ bytes are content and the rest up to capacity_ is spare. Write grows the storage before it
 * copies, and Append is a Write at the end.
 */
#include "engine/byte_buffer.h"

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
}  // namespace

TByteBuffer::~TByteBuffer() { std::free(data_); }

size_t TByteBuffer::Read(void* dst, size_t count) {
  // The position may lie past the end, where the subtraction below would wrap.
  if (position_ >= static_cast<int64_t>(size_)) return 0;
  size_t avail = size_ - static_cast<size_t>(position_);
  if (count > avail) count = avail;
  if (count) std::memcpy(dst, data_ + position_, count);
  position_ += static_cast<int64_t>(count);
  return count;
}

// Doubles from at least 4096, so many small writes cause few reallocations: 10000 bytes needed
// gives 16384. Where doubling would overflow, the exact need is taken.
void TByteBuffer::Grow(size_t needed) {
  if (needed <= capacity_) return;
  size_t cap = capacity_ < 4096 ? 4096 : capacity_;
  while (cap < needed) cap = cap > (SIZE_MAX / 2) ? needed : cap * 2;
  void* p = std::realloc(data_, cap);
  // A failed realloc leaves the old block valid, so the buffer is unchanged when this throws.
  if (!p) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
  capacity_ = cap;
}

void TByteBuffer::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  void* p = std::realloc(data_, capacity);
  if (!p) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
  capacity_ = capacity;
}

void TByteBuffer::Write(const void* src, size_t count) {
  if (count == 0) return;
  size_t pos = static_cast<size_t>(position_);
  // Checked before the sum, which would otherwise wrap to a small end and let the copy overrun.
  if (pos > SIZE_MAX - count) throw std::bad_alloc();
  size_t end = pos + count;
  Grow(end);
  // Zeroes the gap: with size 3 and position 5, bytes 3 and 4 become 0.
  if (pos > size_) std::memset(data_ + size_, 0, pos - size_);
  std::memcpy(data_ + pos, src, count);
  if (end > size_) size_ = end;
  position_ = static_cast<int64_t>(end);
}

// Leaves the position at the end, so a Read right after it returns 0.
void TByteBuffer::Append(const void* src, size_t count) {
  position_ = static_cast<int64_t>(size_);
  Write(src, count);
}

void TByteBuffer::Clear() {
  size_ = 0;
  position_ = 0;
  if (capacity_ > kKeepOnClear) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
}

void TByteBuffer::LoadFrom(const TByteBuffer& other) {
  // Without this, setting size_ to 0 below would lose the content.
  if (&other == this) {
    position_ = 0;
    return;
  }
  size_ = 0;
  position_ = 0;
  Grow(other.size_);
  if (other.size_) std::memcpy(data_, other.data_, other.size_);
  size_ = other.size_;
}

void TByteBuffer::Swap(TByteBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(position_, other.position_);
}

// Ignores the position and writes from byte 0. Returns 0 or the errno of the failed write; a
// partial write goes on from where it stopped.
int TByteBuffer::WriteAllTo(int fd) const {
  size_t done = 0;
  while (done < size_) {
    ssize_t n = ::write(fd, data_ + done, size_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace pixreel
