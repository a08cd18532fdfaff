// The visitor's body decoders, over its own buffers.
#include "engine/http/visitor.h"

#include "engine/decoders/body_text.h"
#include "engine/decoders/chunked_decoder.h"
#include "engine/decoders/gunzip.h"

namespace pixreel {

bool TVisitor::DecodeChunked() { return pixreel::DecodeChunked(*FRawBody, *FBody, FHasError); }

bool TVisitor::Gunzip() { return pixreel::Gunzip(*FBody); }

std::string TVisitor::BodyText() { return pixreel::BodyText(*FBody); }

}  // namespace pixreel
