#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pixreel {

// Finds where a chunked body ends in its raw bytes (RFC 9112 section 7.1):
// past the last chunk, the trailer lines and the blank line after them.
// It decodes nothing; on a connection that stays open it tells the exchange
// when to stop reading, as the close does on one that does not. Lines end
// at LF (a CR before it is dropped) and are bounded at 4096 bytes.
class TChunkedEnd {
 public:
  // Of the next Size raw bytes, how many belong to the body: all of them
  // until its end, none once it has ended or the framing has failed.
  size_t Take(const uint8_t* Data, size_t Size);
  bool Ended() const { return state_ == TState::Ended; }
  // A size line that is unreadable or too long: the end cannot be told.
  bool Failed() const { return state_ == TState::Failed; }

 private:
  enum class TState { SizeLine, Data, DataEnd, Trailer, Ended, Failed };
  static constexpr size_t kMaxLine = 4096;
  // The line so far has ended: what it means for the state.
  void LineEnded();

  TState state_ = TState::SizeLine;
  std::string line_;
  uint64_t left_ = 0;  // Data: bytes of the chunk still due
};

}  // namespace pixreel
