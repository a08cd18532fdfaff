/*
 * Hands out the buffer for one large read, then serves its bytes and any kept failure to later
 * reads.
 */
#include "sockets/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace pixreel {

size_t TReadAhead::CopyTo(void* Buf, size_t Size) const {
  const size_t count = std::min(Pending(), Size);
  if (count > 0) std::memcpy(Buf, Front(), count);
  return count;
}

uint8_t* TReadAhead::Space() {
  if (!buf_) buf_ = std::make_unique<uint8_t[]>(kSize);
  return buf_.get();
}

void TReadAhead::Filled(int64_t Got) {
  pos_ = 0;
  // A failed read's -1 must not turn into a huge size_t.
  len_ = Got > 0 ? static_cast<size_t>(Got) : 0;
}

int TReadAhead::TakeFailure() {
  const int failure = failure_;
  failure_ = 0;
  return failure;
}

}  // namespace pixreel
