#include "engine/decoders/chunked_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/escapes.h"
#include "base/text.h"

namespace pixreel {

namespace {

// A size line, extensions included, must end within this many bytes; a
// longer one is unreadable. Leading zeros and extensions make real size lines
// longer than their digits (RFC 9112 section 7.1.1).
constexpr size_t kSizeLineLimit = 4096;
// The bytes skipped after a chunk's data: its CR LF, not checked.
constexpr size_t kAfterData = 2;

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
    int d = HexDigitValue(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

TChunkedStream::TChunkedStream(TByteOutput Output) : output_(std::move(Output)) {
  line_.reserve(kSizeLineLimit);
}

void TChunkedStream::End(TChunkedStop Reason) {
  stop_ = Reason;
  state_ = TState::Done;
}

size_t TChunkedStream::TakeLine(const uint8_t* Data, size_t Size) {
  // The CR LF must lie within the first kSizeLineLimit bytes of the line.
  const size_t take = std::min(Size, kSizeLineLimit - line_.size());
  for (size_t i = 0; i < take; ++i) {
    const void* lf = std::memchr(Data + i, '\n', take - i);
    if (!lf) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(lf) - Data);
    const bool after_cr = i > 0 ? Data[i - 1] == '\r' : !line_.empty() && line_.back() == '\r';
    if (!after_cr) continue;
    line_.append(reinterpret_cast<const char*>(Data), i + 1);
    const std::optional<uint32_t> size = ReadChunkSize(std::string_view(line_).substr(0, line_.size() - 2));
    line_.clear();
    if (!size || *size == 0) {
      End(size ? TChunkedStop::EndChunk : TChunkedStop::BadSizeLine);
    } else {
      // Sizes of 2^31 and more are taken as unsigned; a body cut short of
      // one ends as a short chunk like any other.
      left_ = *size;
      state_ = TState::Data;
    }
    return i + 1;
  }
  line_.append(reinterpret_cast<const char*>(Data), take);
  if (line_.size() == kSizeLineLimit) End(TChunkedStop::BadSizeLine);
  return take;
}

bool TChunkedStream::Feed(const uint8_t* Data, size_t Size) {
  raw_bytes_ += Size;
  while (Size > 0 && state_ != TState::Done) {
    size_t used = 0;
    switch (state_) {
      case TState::Line:
        used = TakeLine(Data, Size);
        break;
      case TState::Data:
        used = left_ < Size ? static_cast<size_t>(left_) : Size;
        if (!output_(Data, used)) {
          End(TChunkedStop::OutputRefused);
          return false;
        }
        left_ -= used;
        if (left_ == 0) {
          state_ = TState::Skip;
          skip_ = kAfterData;
        }
        break;
      case TState::Skip:
        used = std::min(skip_, Size);
        skip_ -= used;
        if (skip_ == 0) {
          state_ = TState::Line;
          after_chunk_ = true;
        }
        break;
      case TState::Done:
        break;
    }
    Data += used;
    Size -= used;
  }
  return state_ != TState::Done;
}

void TChunkedStream::Finish() {
  switch (state_) {
    case TState::Done:
      return;
    case TState::Line:
      // After a chunk fewer than two bytes are no size line: the body ended
      // there. Otherwise a line without its CR LF is unreadable.
      if (raw_bytes_ == 0)
        End(TChunkedStop::NoInput);
      else if (after_chunk_ && line_.size() < 2)
        End(TChunkedStop::EndOfInput);
      else
        End(TChunkedStop::BadSizeLine);
      return;
    case TState::Data:
      End(TChunkedStop::ShortChunk);
      return;
    case TState::Skip:
      End(TChunkedStop::EndOfInput);
      return;
  }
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
  try {
    TChunkedStream stream([&body](const uint8_t* data, size_t size) {
      try {
        body.Append(data, size);
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    });
    (void)stream.Feed(raw.Data(), static_cast<size_t>(raw.Size()));
    stream.Finish();
    stop = stream.Stop() == TChunkedStop::OutputRefused ? TChunkedStop::OutOfMemory : stream.Stop();
  } catch (const std::bad_alloc&) {
    stop = TChunkedStop::OutOfMemory;
  }
  if (stop == TChunkedStop::ShortChunk) has_error = true;
  return stop != TChunkedStop::OutOfMemory;
}

}  // namespace pixreel
