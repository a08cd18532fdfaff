#include "engine/http/memory_body.h"

#include "engine/decoders/chunked_decoder.h"
#include "engine/decoders/gunzip.h"
#include "engine/http/body_pipe.h"

namespace pixreel {

bool TMemoryBody::Begin() {
  raw_.Clear();
  raw_.SetPosition(0);
  decoded_.Clear();
  return true;
}

bool TMemoryBody::Write(const uint8_t* Data, size_t Size) {
  raw_.Append(Data, Size);
  return true;
}

bool TMemoryBody::Decode(bool Chunked, bool Gzip) {
  bool damaged = false;
  decoded_.Clear();
  raw_.SetPosition(0);
  if (Chunked) {
    // A short chunk is damage as ChunkedDamaged has it: the flag adds nothing.
    bool short_chunk = false;
    TChunkedStop stop;
    (void)DecodeChunked(raw_, decoded_, short_chunk, stop);
    damaged = ChunkedDamaged(stop);
  } else {
    decoded_.ShareFrom(raw_);  // a copy only once either is written
  }
  if (Gzip) {
    const auto input = static_cast<uint64_t>(decoded_.Size());
    TGunzipOutcome outcome;
    (void)Gunzip(decoded_, outcome);
    damaged = InflateDamaged(outcome, input) || damaged;
  }
  return damaged;
}

}  // namespace pixreel
