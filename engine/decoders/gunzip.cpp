#include "engine/decoders/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace pixreel {

namespace {

constexpr size_t kInputPiece = 32768;
constexpr size_t kOutputArea = 32768;
// 15-bit window, plus 32: detect a gzip or a zlib header.
constexpr int kWindowBits = 15 + 32;

}  // namespace

TInflateStream::TInflateStream(TByteOutput Output, TInflateBound Bound)
    : output_(std::move(Output)),
      zs_(new z_stream{}),
      in_(new uint8_t[kInputPiece]),
      out_(new uint8_t[kOutputArea]),
      bound_(Bound) {
  if (inflateInit2(zs_.get(), kWindowBits) != Z_OK) {
    Fail(TGunzipOutcome::InitFailed);
    return;
  }
  live_ = true;
}

TInflateStream::~TInflateStream() {
  if (live_) (void)inflateEnd(zs_.get());
}

void TInflateStream::Fail(TGunzipOutcome Outcome) {
  outcome_ = Outcome;
  stopped_ = true;
}

size_t TInflateStream::Inflate(const uint8_t* Piece, size_t Size) {
  zs_->next_in = const_cast<Bytef*>(Piece);
  zs_->avail_in = static_cast<uInt>(Size);
  bool progress = false;
  do {
    const uInt in_before = zs_->avail_in;
    zs_->next_out = out_.get();
    zs_->avail_out = static_cast<uInt>(kOutputArea);
    const int r = inflate(zs_.get(), Z_NO_FLUSH);
    if (r == Z_NEED_DICT) {
      Fail(TGunzipOutcome::NeedDictionary);
      break;
    }
    // Z_BUF_ERROR only means no progress was possible with this input.
    if (r < 0 && r != Z_BUF_ERROR) {
      Fail(r == Z_MEM_ERROR ? TGunzipOutcome::OutOfMemory : TGunzipOutcome::BadData);
      break;
    }
    const size_t produced = kOutputArea - zs_->avail_out;
    // Checked before the output takes the piece: what it gets stays
    // within the bound.
    const uint64_t total = output_bytes_ + produced;
    if (total > bound_.Floor && total / bound_.Ratio > input_bytes_) {
      Fail(TGunzipOutcome::InflatesTooFar);
      break;
    }
    output_bytes_ = total;
    if (produced > 0 && !output_(out_.get(), produced)) {
      Fail(TGunzipOutcome::OutputRefused);
      break;
    }
    if (produced > 0 || zs_->avail_in != in_before) progress = true;
    if (r == Z_STREAM_END) {
      outcome_ = TGunzipOutcome::StreamEnd;
      stopped_ = true;
    }
  } while (!stopped_ && zs_->avail_out == 0);
  // A piece on which inflate neither read nor wrote would come back forever.
  if (!progress) stopped_ = true;
  return Size - zs_->avail_in;
}

bool TInflateStream::Feed(const uint8_t* Data, size_t Size) {
  input_bytes_ += Size;
  while (Size > 0 && !stopped_) {
    if (held_ == 0 && Size >= kInputPiece) {
      // A whole piece at hand: inflate it where it lies.
      const size_t used = Inflate(Data, kInputPiece);
      Data += used;
      Size -= used;
      continue;
    }
    const size_t take = std::min(kInputPiece - held_, Size);
    std::memcpy(in_.get() + held_, Data, take);
    held_ += take;
    Data += take;
    Size -= take;
    if (held_ == kInputPiece) {
      const size_t used = Inflate(in_.get(), held_);
      held_ -= used;
      std::memmove(in_.get(), in_.get() + used, held_);
    }
  }
  return !stopped_;
}

void TInflateStream::Finish() {
  if (finished_) return;
  finished_ = true;
  while (!stopped_ && held_ > 0) {
    const size_t used = Inflate(in_.get(), held_);
    held_ -= used;
    std::memmove(in_.get(), in_.get() + used, held_);
  }
  stopped_ = true;
  if (live_) {
    live_ = false;
    if (inflateEnd(zs_.get()) < 0 && Succeeded()) outcome_ = TGunzipOutcome::EndFailed;
  }
}

bool Gunzip(TByteBuffer& body) {
  TGunzipOutcome outcome;
  return Gunzip(body, outcome);
}

bool Gunzip(TByteBuffer& body, TGunzipOutcome& outcome) {
  TInflateStream stream([&body](const uint8_t* data, size_t size) {
    try {
      body.Append(data, size);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  });
  // The working copy takes body's storage instead of a copy of it: the same
  // result without a second copy of a large body.
  TByteBuffer input;
  input.Swap(body);
  body.Clear();
  (void)stream.Feed(input.Data(), static_cast<size_t>(input.Size()));
  stream.Finish();
  outcome =
      stream.Outcome() == TGunzipOutcome::OutputRefused ? TGunzipOutcome::OutOfMemory : stream.Outcome();
  return stream.Succeeded();
}

}  // namespace pixreel
