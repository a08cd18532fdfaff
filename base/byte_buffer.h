#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pixreel {

// A growable in-memory byte stream with a position. Reads deliver at most the
// bytes between the position and the end; the position may pass the end; a
// write stores at the position and grows the buffer. Storage grows
// geometrically through realloc, which moves large blocks by remapping pages
// rather than copying them. Two buffers may share one storage (ShareFrom)
// until either is written, so a body that needs no decoding is held once.
class TByteBuffer {
 public:
  TByteBuffer() = default;
  ~TByteBuffer() = default;
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;

  int64_t Size() const { return static_cast<int64_t>(size_); }
  bool Empty() const { return size_ == 0; }
  int64_t Position() const { return position_; }
  void SetPosition(int64_t pos) { position_ = pos < 0 ? 0 : pos; }
  const uint8_t* Data() const { return block_ ? block_->data : nullptr; }

  // Returns the number of bytes delivered (0 at or past the end).
  size_t Read(void* dst, size_t count);
  // Throws std::bad_alloc when memory runs out; the buffer is then unchanged.
  void Write(const void* src, size_t count);
  void Append(const void* src, size_t count);
  // Room for `count` more bytes at the end, to be filled in place and then
  // kept with Commit; the content is unchanged until then.
  uint8_t* AppendSpace(size_t count);
  void Commit(size_t count);
  void Clear();
  // Replaces the content with a copy of the other buffer's bytes; position 0.
  void LoadFrom(const TByteBuffer& other);
  // The same content as the other buffer, sharing its storage until one of
  // the two is written; position 0.
  void ShareFrom(const TByteBuffer& other);
  // Swaps content and positions with another buffer.
  void Swap(TByteBuffer& other) noexcept;
  // Writes every byte to a file descriptor; returns 0 or the errno value.
  int WriteAllTo(int fd) const;
  std::string ToString() const { return std::string(View()); }
  std::string_view View() const { return {reinterpret_cast<const char*>(Data()), size_}; }

 private:
  struct Block {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    ~Block();
  };
  // Makes the storage this buffer's own and at least `needed` bytes large.
  void Grow(size_t needed);
  size_t Capacity() const { return block_ ? block_->capacity : 0; }

  std::shared_ptr<Block> block_;
  size_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace pixreel
