#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/decoders/chunked_decoder.h"
#include "engine/decoders/gunzip.h"
#include "engine/http/body_sink.h"

namespace pixreel {

// The damage rules of a decoded body, kept or streamed alike: only the last
// chunk ends a chunked body (RFC 9112 section 7.1), and an empty one is no
// body at all, as after a HEAD request; a gzip stream that stops before its
// end is cut short or broken, unless there was nothing to inflate.
[[nodiscard]] bool ChunkedDamaged(TChunkedStop Stop);
[[nodiscard]] bool InflateDamaged(TGunzipOutcome Outcome, uint64_t InputBytes);

// A response body on its way to a sink as it arrives: raw bytes, then the
// chunked decoder (when chunked), then inflation (when gzip), then the sink.
// Holds a size line and an inflate piece at most, never the body.
class TBodyPipe {
 public:
  TBodyPipe(IBodySink& Sink, bool Chunked, bool Gzip);

  // The next raw bytes. False once the sink has refused a write, or the
  // inflation has gone past its bound (TInflateBound): stop reading. A decoder that has stopped takes later
  // bytes without a word, as the whole-body decoders ignore what follows their end.
  bool Feed(const uint8_t* Data, size_t Size);
  // The raw body has ended (inflation may still write its tail). True when
  // the body is damaged by the rules above.
  [[nodiscard]] bool Finish();
  bool WriteFailed() const { return write_failed_; }
  // The sink refused a write as the end it wanted (IBodySink::Sated).
  bool Sated() const { return write_failed_ && sink_.Sated(); }
  bool InflatedTooFar() const;

 private:
  bool Write(const uint8_t* Data, size_t Size);

  IBodySink& sink_;
  bool write_failed_ = false;
  std::unique_ptr<TInflateStream> inflate_;
  std::unique_ptr<TChunkedStream> chunked_;
};

}  // namespace pixreel
