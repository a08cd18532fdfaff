#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/byte_buffer.h"
#include "engine/decoders/byte_output.h"

struct z_stream_s;  // zlib's z_stream, kept out of the header

namespace pixreel {

// How Gunzip ended.
enum class TGunzipOutcome {
  StreamEnd,       // the first stream ended; anything after it is ignored
  InputEnded,      // input ran out first (a cut stream, or an empty body)
  BadData,         // inflate failed: not gzip or zlib, corrupt data or check value
  NeedDictionary,  // a zlib stream with a preset dictionary, which is never known
  InitFailed,      // inflateInit2 failed
  EndFailed,       // inflateEnd failed
  OutOfMemory,     // body could not grow
  OutputRefused,   // TInflateStream only: its output returned false
  InflatesTooFar,  // past its TInflateBound: a decompression bomb, say
};

// How far a compressed body may inflate: past Floor bytes of output, no
// more than Ratio times the compressed bytes fed so far. A single deflate
// stream inflates at most about 1032 times, and real bodies (pages, even
// sparse images) by far less; 200 times stops a bomb at a fifth of its
// strength while no ordinary body comes near it, and nothing under 16 MiB
// is refused whatever its ratio.
struct TInflateBound {
  uint64_t Floor = uint64_t{16} << 20;
  uint64_t Ratio = 200;
};

// The inflation that Gunzip runs, fed the compressed body in pieces of any
// size as they arrive. Input is handed to inflate in the same 32 KiB pieces
// as Gunzip's over the whole body (held back until one is full or the input
// ends), so that where a failure falls, and which output is kept before it,
// do not depend on how the input was cut. Holds one input piece, one output
// area and zlib's window, whatever the body's size.
class TInflateStream {
 public:
  // Allocates its buffers (std::bad_alloc propagates) and initialises zlib;
  // a failed initialisation stops it at once with InitFailed.
  explicit TInflateStream(TByteOutput Output, TInflateBound Bound = {});
  ~TInflateStream();
  TInflateStream(const TInflateStream&) = delete;
  TInflateStream& operator=(const TInflateStream&) = delete;

  // The next compressed bytes. False once inflation has stopped (the stream
  // ended, a failure, a refusing output); later bytes are counted only.
  bool Feed(const uint8_t* Data, size_t Size);
  // The input has ended: inflates what is held back, then ends the zlib
  // stream. Idempotent.
  void Finish();

  bool Stopped() const { return stopped_; }
  // InputEnded until the stream ends or fails; final after Finish().
  TGunzipOutcome Outcome() const { return outcome_; }
  // Gunzip's result: no failure (StreamEnd or InputEnded).
  bool Succeeded() const {
    return outcome_ == TGunzipOutcome::StreamEnd || outcome_ == TGunzipOutcome::InputEnded;
  }
  uint64_t InputBytes() const { return input_bytes_; }
  uint64_t OutputBytes() const { return output_bytes_; }

 private:
  // Gunzip's rounds of inflate over one input piece; returns the bytes of
  // it consumed. Sets stopped_ when the stream ends, fails or stalls.
  size_t Inflate(const uint8_t* Piece, size_t Size);
  void Fail(TGunzipOutcome Outcome);

  TByteOutput output_;
  std::unique_ptr<z_stream_s> zs_;
  bool live_ = false;  // zs_ initialised and not yet ended
  bool stopped_ = false;
  bool finished_ = false;
  TGunzipOutcome outcome_ = TGunzipOutcome::InputEnded;
  std::unique_ptr<uint8_t[]> in_;   // the piece being gathered
  size_t held_ = 0;                 // bytes of it held
  std::unique_ptr<uint8_t[]> out_;  // the output area
  uint64_t input_bytes_ = 0;
  uint64_t output_bytes_ = 0;  // handed to output_
  TInflateBound bound_;
};

// Replaces a gzip or zlib body (detected from its header) by its inflated
// content. True for StreamEnd and InputEnded, with body holding what was
// inflated; on a failure body holds the output of the calls before the
// failing one (also InflatesTooFar, by the default TInflateBound). A
// std::bad_alloc before inflating starts propagates with body unchanged.
bool Gunzip(TByteBuffer& body);
bool Gunzip(TByteBuffer& body, TGunzipOutcome& outcome);

}  // namespace pixreel
