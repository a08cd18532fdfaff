// Gunzip over arbitrary bytes (checked against one inflate over the whole
// input), and round trips of data deflated here; either input also fed to
// TInflateStream in pieces of assorted sizes, checked against Gunzip.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/decoders/gunzip.h"
#include "piece_sizes.h"

namespace {

using pixreel::TGunzipOutcome;

// Every byte inflate produces, the output of a failing call included.
std::string ReferenceInflate(std::string_view in, bool& failed) {
  // The caller compares these bytes with Gunzip's, so output is gathered even when the stream
  // turns out bad.
  std::string out;
  failed = false;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // Window bits 15 plus 32 make zlib detect a gzip or zlib header by itself; raw deflate is not
  // accepted.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) std::abort();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int r = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof buf - zs.avail_out;
    // Append before looking at r: the bytes of a failing call belong to the reference, which
    // Gunzip's partial output must be a prefix of.
    out.append(buf, produced);
    if (r == Z_STREAM_END) break;
    // Z_BUF_ERROR only means no progress was possible, so input cut short ends at the check below
    // with failed still false.
    if (r == Z_NEED_DICT || (r < 0 && r != Z_BUF_ERROR)) {
      failed = true;
      break;
    }
    // Used-up input alone is not the end, since inflate may still hold output that did not fit in
    // buf.
    if (produced == 0 && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  return out;
}

std::string Deflate(std::string_view data, int level) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // 31 is 15 window bits plus 16 for a gzip wrapper.
  if (deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // Sized after deflateInit2, because the bound depends on the level and wrapper; it lets a single
  // Z_FINISH call complete the stream.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The input fed in pieces must give Gunzip's output and outcome.
void CheckPieces(std::string_view input, std::string_view body, TGunzipOutcome outcome) {
  std::string streamed;
  pixreel::TInflateStream stream([&streamed](const uint8_t* piece, size_t n) {
    if (n == 0) std::abort();
    streamed.append(reinterpret_cast<const char*>(piece), n);
    return true;
  });
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  pixreel::fuzz::TPieceSizes sizes(data, input.size());
  for (size_t at = 0; at < input.size();) {
    size_t n = sizes.Next();
    if (n > input.size() - at) n = input.size() - at;
    // Feed's result must be the opposite of Stopped() after each piece. Feeding goes on after a
    // stop, so InputBytes has to reach the full input size.
    if (stream.Feed(data + at, n) == stream.Stopped()) std::abort();
    at += n;
  }
  stream.Finish();
  if (streamed != body || stream.Outcome() != outcome || stream.InputBytes() != input.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  pixreel::TByteBuffer body;
  TGunzipOutcome outcome;

  // An odd first byte picks the round trip and also the level: 43 % 10 gives 3. Odd bytes leave
  // odd remainders, so the levels are 1, 3, 5, 7 and 9.
  if (data[0] & 1) {
    // Round trip: the rest is plain data.
    std::string gz = Deflate(rest, data[0] % 10);
    body.Append(gz.data(), gz.size());
    if (!pixreel::Gunzip(body, outcome) || outcome != TGunzipOutcome::StreamEnd) std::abort();
    if (body.View() != rest) std::abort();
    CheckPieces(gz, body.View(), outcome);
    return 0;
  }

  body.Append(rest.data(), rest.size());
  bool ok = pixreel::Gunzip(body, outcome);
  bool ref_failed;
  std::string expected = ReferenceInflate(rest, ref_failed);
  if (ok != !ref_failed) std::abort();
  if (ok != (outcome == TGunzipOutcome::StreamEnd || outcome == TGunzipOutcome::InputEnded)) std::abort();
  // On success the outputs must be equal; on failure Gunzip may have stopped earlier than the
  // reference, but not with different or extra bytes.
  if (ok) {
    if (body.View() != expected) std::abort();
  } else if (expected.compare(0, static_cast<size_t>(body.Size()), body.View()) != 0) {
    std::abort();
  }
  CheckPieces(rest, body.View(), outcome);
  return 0;
}
