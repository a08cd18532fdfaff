#include "engine/decoders/chunked_decoder.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/text.h"

namespace pixreel {

namespace {

// A size line, extensions included, must end within this many bytes; a
// longer one is unreadable. Leading zeros and extensions make real size lines
// longer than their digits (RFC 9112 section 7.1.1).
constexpr size_t kSizeLineLimit = 4096;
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
  // A chunk extension is ignored (RFC 9112 section 7.1.1), and so is the
  // optional whitespace before its ";".
  if (size_t semi = text.find(';'); semi != std::string::npos) {
    text.resize(semi);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  }
  if (text.empty()) return std::nullopt;
  // The bound is on the value, not on the digits: 000000005 is 5.
  uint64_t value = 0;
  for (char c : text) {
    int d = HexDigit(static_cast<unsigned char>(c));
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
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
      const int64_t line_start = raw.Position();
      if (line_start >= raw.Size()) {
        stop = TChunkedStop::EndOfInput;
        return true;
      }
      // The size line is looked at in place: the search stops at its CR LF.
      const size_t left = static_cast<size_t>(raw.Size() - line_start);
      const std::string_view ahead(reinterpret_cast<const char*>(raw.Data()) + line_start,
                                   left < kSizeLineLimit ? left : kSizeLineLimit);
      const size_t crlf = ahead.find("\r\n");
      std::optional<uint32_t> size;
      if (crlf != std::string_view::npos) size = ReadChunkSize(ahead.substr(0, crlf));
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
