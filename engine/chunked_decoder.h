#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/byte_buffer.h"

namespace pixreel {

// Why DecodeChunked stopped.
enum class TChunkedStop {
  EndChunk,     // a size line reading 0: the last chunk
  BadSizeLine,  // a size line that is empty, unreadable or not ended within 10 bytes
  EndOfInput,   // raw ran out after a whole chunk
  ShortChunk,   // raw ran out inside a chunk's data (has_error is set)
  NoInput,      // raw was empty
  OutOfMemory,  // body could not grow; body keeps what it received
};

// Decodes a chunked transfer coding (RFC 9112 section 7.1) from raw into body.
// Returns false only for an empty raw or when memory runs out. Sets has_error
// (never clears it) when a chunk holds fewer bytes than its size line says.
// Chunk extensions and trailers are not supported: a size line with an
// extension ends decoding like an unreadable one.
bool DecodeChunked(TByteBuffer& raw, TByteBuffer& body, bool& has_error);
bool DecodeChunked(TByteBuffer& raw, TByteBuffer& body, bool& has_error, TChunkedStop& stop);

// The size of a chunk size line (the text before its CR LF): trimmed of bytes
// <= 0x20, then cut at the first NUL, then 1 to 8 hexadecimal digits and
// nothing else. nullopt when unreadable.
std::optional<uint32_t> ReadChunkSize(std::string_view line);

}  // namespace pixreel
