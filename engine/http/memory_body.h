#pragma once
#include <cstddef>
#include <cstdint>

#include "base/byte_buffer.h"
#include "engine/http/body_sink.h"

namespace pixreel {

// The sink of a visitor that has none: the body kept in memory, as sent in
// Raw (the visitor's FRawBody) and, once it has ended, decoded whole into
// Decoded (FBody). It takes the raw bytes (the exchange's pipe then undoes
// no coding) and decodes them at the end with the whole-body decoders, as
// DecodeChunked and Gunzip have it: there the inflate bound is taken
// against the whole compressed body, not against the part read so far.
class TMemoryBody final : public IBodySink {
 public:
  TMemoryBody(TByteBuffer& Raw, TByteBuffer& Decoded) : raw_(Raw), decoded_(Decoded) {}

  // Empties both; never refuses.
  bool Begin() override;
  // Appends to Raw. std::bad_alloc propagates: the exchange reports a body
  // that cannot grow as a reading error.
  bool Write(const uint8_t* Data, size_t Size) override;
  // The raw body has ended: Decoded is Raw undone of the chunked coding,
  // then of gzip (without a coding the two share their bytes). True when a
  // decoder stopped short of a clean end: the body is damaged.
  bool Decode(bool Chunked, bool Gzip);

 private:
  TByteBuffer& raw_;
  TByteBuffer& decoded_;
};

}  // namespace pixreel
