/*
 * Follows the framing byte by byte, except for chunk data, which is skipped by count. Size line,
 * data and the line end after it repeat until a size of 0 leads to the trailer. State, partial
 * line and bytes due survive between Take calls, so pieces may be cut anywhere.
 */
#include "engine/http/chunked_end.h"

#include <algorithm>

#include "engine/decoders/chunked_decoder.h"

namespace pixreel {

size_t TChunkedEnd::Take(const uint8_t* Data, size_t Size) {
  size_t used = 0;
  while (used < Size && state_ != TState::Ended && state_ != TState::Failed) {
    if (state_ == TState::Data) {
      // With 10 bytes due and 4 at hand, n is 4 and 6 stay due.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, Size - used));
      used += n;
      left_ -= n;
      if (left_ == 0) state_ = TState::DataEnd;
      continue;
    }
    const char c = static_cast<char>(Data[used++]);
    if (c != '\n') {
      if (c != '\r') line_ += c;
      if (line_.size() > kMaxLine) state_ = TState::Failed;
      continue;
    }
    LineEnded();
    line_.clear();
  }
  return used;
}

void TChunkedEnd::LineEnded() {
  switch (state_) {
    case TState::SizeLine: {
      const std::optional<uint32_t> size = ReadChunkSize(line_);
      if (!size) {
        state_ = TState::Failed;
      } else if (*size == 0) {
        state_ = TState::Trailer;
      } else {
        state_ = TState::Data;
        left_ = *size;
      }
      break;
    }
    case TState::DataEnd:
      // The CR LF after a chunk's data holds nothing else.
      state_ = line_.empty() ? TState::SizeLine : TState::Failed;
      break;
    case TState::Trailer:
      // Other trailer lines are dropped unread.
      if (line_.empty()) state_ = TState::Ended;
      break;
    default:
      break;
  }
}

}  // namespace pixreel
