// The visitor's body decoders, over its own buffers.
#include "engine/http/visitor.h"

#include "engine/decoders/body_text.h"
#include "engine/decoders/chunked_decoder.h"
#include "engine/decoders/gunzip.h"
#include "engine/http/body_pipe.h"

namespace pixreel {

bool TVisitor::DecodeChunked() { return pixreel::DecodeChunked(*FRawBody, *FBody, FHasError); }

bool TVisitor::Gunzip() { return pixreel::Gunzip(*FBody); }

std::string TVisitor::BodyText() { return pixreel::BodyText(*FBody); }

bool TVisitor::DecodeBody(bool Chunked, bool Gzip) {
  bool damaged = false;
  FBody->Clear();
  FRawBody->SetPosition(0);
  if (Chunked) {
    TChunkedStop stop;
    (void)pixreel::DecodeChunked(*FRawBody, *FBody, FHasError, stop);
    damaged = ChunkedDamaged(stop);
  } else {
    FBody->ShareFrom(*FRawBody);  // a copy only once either is written
  }
  if (Gzip) {
    const auto input = static_cast<uint64_t>(FBody->Size());
    TGunzipOutcome outcome;
    (void)pixreel::Gunzip(*FBody, outcome);
    damaged = InflateDamaged(outcome, input) || damaged;
  }
  return damaged;
}

}  // namespace pixreel
