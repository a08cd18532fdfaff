/*
 * Links the stages by callbacks: Feed enters the first stage present, whose output lambda calls
 * the next, ending in Write. The lambdas hold this, so the pipe must stay at one address. A
 * refusal by the sink latches write_failed_, which every later Feed reports. Finish comes after
 * the last Feed and gives the damage verdict.
 */
#include "engine/http/body_pipe.h"

namespace pixreel {

bool ChunkedDamaged(TChunkedStop Stop) {
  return Stop != TChunkedStop::EndChunk && Stop != TChunkedStop::NoInput;
}

bool InflateDamaged(TGunzipOutcome Outcome, uint64_t InputBytes) {
  return Outcome != TGunzipOutcome::StreamEnd && !(Outcome == TGunzipOutcome::InputEnded && InputBytes == 0);
}

TBodyPipe::TBodyPipe(IBodySink& Sink, bool Chunked, bool Gzip) : sink_(Sink) {
  if (Gzip)
    inflate_ = std::make_unique<TInflateStream>([this](const uint8_t* d, size_t n) { return Write(d, n); });
  if (Chunked) {
    // A decoded piece goes on even when inflation has ended: the chunked
    // decoder's own stop must not depend on what follows it.
    chunked_ = std::make_unique<TChunkedStream>([this](const uint8_t* d, size_t n) {
      if (inflate_)
        (void)inflate_->Feed(d, n);
      else
        (void)Write(d, n);
      return !write_failed_;
    });
  }
}

bool TBodyPipe::Write(const uint8_t* Data, size_t Size) {
  // After one refusal the sink is not called again, even when Finish inflates what was held back.
  if (!write_failed_ && !sink_.Write(Data, Size)) write_failed_ = true;
  return !write_failed_;
}

bool TBodyPipe::Feed(const uint8_t* Data, size_t Size) {
  if (write_failed_) return false;
  if (chunked_)
    (void)chunked_->Feed(Data, Size);
  else if (inflate_)
    (void)inflate_->Feed(Data, Size);
  else
    (void)Write(Data, Size);
  return !write_failed_ && !InflatedTooFar();
}

bool TBodyPipe::InflatedTooFar() const {
  return inflate_ && inflate_->Outcome() == TGunzipOutcome::InflatesTooFar;
}

bool TBodyPipe::Finish() {
  bool damaged = false;
  if (chunked_) {
    chunked_->Finish();
    damaged = ChunkedDamaged(chunked_->Stop());
  }
  if (inflate_) {
    // Finished after the chunked stage, which feeds it; WriteFailed() is settled only once this
    // returns.
    inflate_->Finish();
    damaged = InflateDamaged(inflate_->Outcome(), inflate_->InputBytes()) || damaged;
  }
  return damaged;
}

}  // namespace pixreel
