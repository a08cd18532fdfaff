// The visitor's body decoders, over its own buffers.
#include "engine/http/visitor.h"

#include "engine/decoders/body_text.h"
#include "engine/decoders/chunked_decoder.h"
#include "engine/decoders/gunzip.h"

namespace pixreel {

bool TVisitor::DecodeChunked() { return pixreel::DecodeChunked(*FRawBody, *FBody, FHasError); }

bool TVisitor::Gunzip() { return pixreel::Gunzip(*FBody); }

std::string TVisitor::BodyText() { return pixreel::BodyText(*FBody); }

bool TVisitor::DecodeBody(bool Chunked, bool Gzip) {
  bool damaged = false;
  FBody->Clear();
  FRawBody->SetPosition(0);
  if (Chunked) {
    // Only the last chunk ends a chunked body (RFC 9112 section 7.1): a body
    // that ends after a whole chunk is cut short all the same. An empty one
    // is no body at all, as after a HEAD request.
    TChunkedStop stop;
    (void)pixreel::DecodeChunked(*FRawBody, *FBody, FHasError, stop);
    damaged = stop != TChunkedStop::EndChunk && stop != TChunkedStop::NoInput;
  } else {
    FBody->ShareFrom(*FRawBody);  // a copy only once either is written
  }
  if (Gzip) {
    // A stream that runs out of input before its end is cut short; an empty
    // body has no stream to cut.
    const bool empty = FBody->Empty();
    TGunzipOutcome outcome;
    (void)pixreel::Gunzip(*FBody, outcome);
    if (outcome != TGunzipOutcome::StreamEnd && !(outcome == TGunzipOutcome::InputEnded && empty))
      damaged = true;
  }
  return damaged;
}

}  // namespace pixreel
