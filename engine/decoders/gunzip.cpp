#include "engine/decoders/gunzip.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

namespace pixreel {

namespace {

constexpr size_t kInputPiece = 32768;
constexpr size_t kOutputArea = 32768;
// 15-bit window, plus 32: detect a gzip or a zlib header.
constexpr int kWindowBits = 15 + 32;

}  // namespace

bool Gunzip(TByteBuffer& body) {
  TGunzipOutcome outcome;
  return Gunzip(body, outcome);
}

bool Gunzip(TByteBuffer& body, TGunzipOutcome& outcome) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[kOutputArea]);
  // The working copy takes body's storage instead of a copy of it: the same
  // result without a second copy of a large body.
  TByteBuffer input;
  input.Swap(body);
  body.Clear();

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, kWindowBits) != Z_OK) {
    outcome = TGunzipOutcome::InitFailed;
    return false;
  }

  const uint8_t* data = input.Data();
  const size_t total = static_cast<size_t>(input.Size());
  size_t offset = 0;
  size_t piece = total < kInputPiece ? total : kInputPiece;
  bool ended = false;
  bool failed = false;
  outcome = TGunzipOutcome::InputEnded;

  while (!ended && !failed && piece > 0) {
    zs.next_in = const_cast<Bytef*>(data + offset);
    zs.avail_in = static_cast<uInt>(piece);
    bool progress = false;
    do {
      uInt in_before = zs.avail_in;
      zs.next_out = out.get();
      zs.avail_out = static_cast<uInt>(kOutputArea);
      int r = inflate(&zs, Z_NO_FLUSH);
      if (r == Z_NEED_DICT) {
        outcome = TGunzipOutcome::NeedDictionary;
        failed = true;
        break;
      }
      // Z_BUF_ERROR only means no progress was possible with this input.
      if (r < 0 && r != Z_BUF_ERROR) {
        outcome = r == Z_MEM_ERROR ? TGunzipOutcome::OutOfMemory : TGunzipOutcome::BadData;
        failed = true;
        break;
      }
      size_t produced = kOutputArea - zs.avail_out;
      try {
        body.Append(out.get(), produced);
      } catch (const std::bad_alloc&) {
        outcome = TGunzipOutcome::OutOfMemory;
        failed = true;
        break;
      }
      if (produced > 0 || zs.avail_in != in_before) progress = true;
      if (r == Z_STREAM_END) {
        ended = true;
        outcome = TGunzipOutcome::StreamEnd;
      }
    } while (!ended && zs.avail_out == 0);
    offset += piece - zs.avail_in;
    piece = total - offset < kInputPiece ? total - offset : kInputPiece;
    // A piece on which inflate neither read nor wrote would come back forever.
    if (!progress && !ended && !failed) break;
  }

  if (inflateEnd(&zs) < 0 && !failed) {
    outcome = TGunzipOutcome::EndFailed;
    failed = true;
  }
  return !failed;
}

}  // namespace pixreel
