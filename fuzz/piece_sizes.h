#pragma once
// Piece sizes for feeding an input to an incremental decoder, derived from
// the input itself so that a failing input replays the same cuts.
#include <cstddef>
#include <cstdint>

namespace pixreel::fuzz {

class TPieceSizes {
 public:
  TPieceSizes(const uint8_t* data, size_t size) {
    // FNV-1a over the input seeds a xorshift generator.
    state_ = 1469598103934665603ULL;
    for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 1099511628211ULL;
    if (state_ == 0) state_ = 1;
  }
  // Mostly small pieces, so that boundaries fall everywhere; now and then
  // one around the 32 KiB piece of inflation.
  size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const uint64_t r = state_;
    switch (r % 8) {
      case 0:
        return 1;
      case 1:
        return 32767 + static_cast<size_t>((r >> 8) % 3);
      case 2:
        return 1 + static_cast<size_t>((r >> 8) % 70000);
      default:
        return 1 + static_cast<size_t>((r >> 8) % 64);
    }
  }

 private:
  uint64_t state_;
};

}  // namespace pixreel::fuzz
