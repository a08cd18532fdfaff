#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pixreel {

// What a connection has delivered that the caller has not taken yet: the
// bytes of one large read (64 KiB, allocated on first use) and a failure
// met while reading ahead, which the next read is to report. To the caller
// these bytes are pending exactly as the kernel's are; reading ahead in
// large pieces turns the peek-then-take of every line and the small body
// reads into one system call per piece instead of three per read.
class TReadAhead {
 public:
  static constexpr size_t kSize = size_t{64} * 1024;

  [[nodiscard]] size_t Pending() const { return len_ - pos_; }
  // The first pending byte; valid while Pending() > 0.
  [[nodiscard]] const uint8_t* Front() const { return buf_.get() + pos_; }
  // Copies up to Size pending bytes to Buf without taking them: the count.
  size_t CopyTo(void* Buf, size_t Size) const;
  // Takes Count of the pending bytes (at most Pending()).
  void Take(size_t Count) { pos_ += Count; }

  // The whole buffer, for one read of up to kSize bytes into it; Filled
  // then makes what that read gave (nothing when Got <= 0) the pending
  // bytes, dropping any still pending.
  uint8_t* Space();
  void Filled(int64_t Got);

  void KeepFailure(int Errno) { failure_ = Errno; }
  [[nodiscard]] bool HasFailure() const { return failure_ != 0; }
  // The failure kept (0: none), which is then forgotten.
  int TakeFailure();

  // Forgets the pending bytes and the failure (the connection is gone).
  void Drop() {
    pos_ = len_ = 0;
    failure_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  int failure_ = 0;
};

}  // namespace pixreel
