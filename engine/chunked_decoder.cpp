#include "engine/chunked_decoder.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/text.h"

namespace pixreel {

namespace {

// A size line is looked for in the first 10 bytes: 8 digits and CR LF.
constexpr size_t kSizeLineRead = 10;
// Chunk data goes through one buffer of this size.
constexpr size_t kCopyBlock = 65535;

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies up to `size` bytes from raw to body; returns the bytes copied.
// Stops at the first short read: raw has nothing more to deliver.
uint64_t CopyChunk(TByteBuffer& raw, TByteBuffer& body, uint32_t size, uint8_t* block) {
  uint64_t copied = 0;
  uint64_t left = size;
  while (left > 0) {
    size_t want = left > kCopyBlock ? kCopyBlock : static_cast<size_t>(left);
    size_t got = raw.Read(block, want);
    body.Append(block, got);
    copied += got;
    left -= want;
    if (got < want) break;
  }
  return copied;
}

}  // namespace

std::optional<uint32_t> ReadChunkSize(std::string_view line) {
  // Trimmed first, so a NUL at either end goes with the blanks; a NUL left
  // inside then ends the text, and what precedes it is read untrimmed.
  std::string text = Trim(line);
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int d = HexDigit(static_cast<unsigned char>(c));
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return value;
}

bool DecodeChunked(TByteBuffer& raw, TByteBuffer& body, bool& has_error) {
  TChunkedStop stop;
  return DecodeChunked(raw, body, has_error, stop);
}

bool DecodeChunked(TByteBuffer& raw, TByteBuffer& body, bool& has_error, TChunkedStop& stop) {
  body.Clear();
  if (raw.Empty()) {
    stop = TChunkedStop::NoInput;
    return false;
  }
  raw.SetPosition(0);
  try {
    std::unique_ptr<uint8_t[]> block(new uint8_t[kCopyBlock]);
    for (;;) {
      int64_t line_start = raw.Position();
      char head[kSizeLineRead];
      size_t got = raw.Read(head, sizeof head);
      if (got == 0) {
        stop = TChunkedStop::EndOfInput;
        return true;
      }
      std::string_view read(head, got);
      size_t crlf = read.find("\r\n");
      std::string_view line = crlf == std::string_view::npos ? std::string_view() : read.substr(0, crlf);
      std::optional<uint32_t> size = ReadChunkSize(line);
      if (!size || *size == 0) {
        stop = size ? TChunkedStop::EndChunk : TChunkedStop::BadSizeLine;
        return true;
      }
      raw.SetPosition(line_start + static_cast<int64_t>(crlf) + 2);
      // Sizes of 2^31 and more are taken as unsigned: raw can never hold that
      // much, so such a chunk copies what raw has and is short.
      bool short_chunk = CopyChunk(raw, body, *size, block.get()) != *size;
      if (short_chunk) has_error = true;
      // The CR LF after the data is skipped, not checked.
      raw.SetPosition(raw.Position() + 2);
      if (raw.Position() >= raw.Size() - 1) {
        stop = short_chunk ? TChunkedStop::ShortChunk : TChunkedStop::EndOfInput;
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
    stop = TChunkedStop::OutOfMemory;
    return false;
  }
}

}  // namespace pixreel
