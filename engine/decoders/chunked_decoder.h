#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "engine/decoders/byte_output.h"

namespace pixreel {

// Why chunked decoding stopped.
enum class TChunkedStop {
  EndChunk,       // a size line reading 0: the last chunk
  BadSizeLine,    // a size line that is empty, unreadable or not ended within 4096 bytes
  EndOfInput,     // raw ran out after a whole chunk
  ShortChunk,     // raw ran out inside a chunk's data (has_error is set)
  NoInput,        // raw was empty
  OutOfMemory,    // body could not grow; body keeps what it received
  OutputRefused,  // TChunkedStream only: its output returned false
};

// The chunked decoder that DecodeChunked runs, fed the raw body in pieces of
// any size as they arrive: it keeps its state between pieces, hands chunk
// data to its output straight from the pieces and holds at most one size
// line (4096 bytes). Cut anywhere, the same raw body gives the same output
// and the same stop as DecodeChunked over it whole.
class TChunkedStream {
 public:
  explicit TChunkedStream(TByteOutput Output);

  // The next bytes of the raw body. False once decoding has stopped (the
  // last chunk, an unreadable size line, a refusing output); bytes fed
  // after that are counted but not looked at.
  bool Feed(const uint8_t* Data, size_t Size);
  // The raw body has ended: settles why decoding stopped. Idempotent.
  void Finish();

  bool Stopped() const { return state_ == TState::Done; }
  // Why decoding stopped: final once Stopped(), which Finish() makes true.
  TChunkedStop Stop() const { return stop_; }
  uint64_t RawBytes() const { return raw_bytes_; }

 private:
  enum class TState { Line, Data, Skip, Done };
  void End(TChunkedStop Reason);
  // Takes size-line bytes; returns how many of `Size` it used.
  size_t TakeLine(const uint8_t* Data, size_t Size);

  TByteOutput output_;
  TState state_ = TState::Line;
  TChunkedStop stop_ = TChunkedStop::NoInput;
  std::string line_;          // the size line so far, its CR LF included once found
  bool after_chunk_ = false;  // the line follows a chunk (not the first line)
  uint64_t left_ = 0;         // Data: bytes of the chunk still due
  size_t skip_ = 0;           // Skip: bytes after the chunk's data still to pass over
  uint64_t raw_bytes_ = 0;
};

// Decodes a chunked transfer coding (RFC 9112 section 7.1) from raw into body.
// Returns false only for an empty raw or when memory runs out. Sets has_error
// (never clears it) when a chunk holds fewer bytes than its size line says.
// Chunk extensions (RFC 9112 section 7.1.1) are ignored; trailers are never
// read. A size line must end with CR LF within 4096 bytes.
bool DecodeChunked(TByteBuffer& raw, TByteBuffer& body, bool& has_error);
bool DecodeChunked(TByteBuffer& raw, TByteBuffer& body, bool& has_error, TChunkedStop& stop);

// The size of a chunk size line (the text before its CR LF): trimmed of bytes
// <= 0x20, then cut at the first NUL, then cut at the first ";" (an
// extension) together with the blanks and tabs before it; what remains must
// be hexadecimal digits only, at least one, any number of them leading
// zeros, of a value below 2^32. nullopt when unreadable.
[[nodiscard]] std::optional<uint32_t> ReadChunkSize(std::string_view line);

}  // namespace pixreel
