#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/byte_buffer.h"

namespace pixreel {

// Why DecodeChunked stopped.
enum class TChunkedStop {
  EndChunk,     // a size line reading 0: the last chunk
  BadSizeLine,  // a size line that is empty, unreadable or not ended within 4096 bytes
  EndOfInput,   // raw ran out after a whole chunk
  ShortChunk,   // raw ran out inside a chunk's data (has_error is set)
  NoInput,      // raw was empty
  OutOfMemory,  // body could not grow; body keeps what it received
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
