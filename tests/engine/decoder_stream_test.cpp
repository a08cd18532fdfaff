// The incremental decoders against the whole-body ones: the same body cut at
// every offset, or fed in pieces of assorted sizes, must give the same
// output and stop for the same reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/decoders/chunked_decoder.h"
#include "engine/decoders/gunzip.h"
#include "support/print_enums.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

// What a decoder made of a body: its output and why it stopped.
struct TResult {
  std::string output;
  int stop = -1;  // a TChunkedStop or a TGunzipOutcome
  bool operator==(const TResult&) const = default;
};
void PrintTo(const TResult& r, std::ostream* os) { *os << r.output.size() << " bytes, stop " << r.stop; }

enum class TKind { Chunked, Inflate };

TResult Whole(TKind kind, const std::string& input) {
  TByteBuffer in, out;
  in.Append(input.data(), input.size());
  TResult r;
  if (kind == TKind::Chunked) {
    bool has_error = false;
    TChunkedStop stop;
    (void)DecodeChunked(in, out, has_error, stop);
    EXPECT_EQ(has_error, stop == TChunkedStop::ShortChunk);
    r.output = out.ToString();
    r.stop = static_cast<int>(stop);
  } else {
    TGunzipOutcome outcome;
    (void)Gunzip(in, outcome);
    r.output = in.ToString();
    r.stop = static_cast<int>(outcome);
  }
  return r;
}

// Feeds `input` in pieces of the given sizes, cycled. An output that has
// taken `refuse_after` bytes refuses the next ones.
TResult Pieces(TKind kind, const std::string& input, const std::vector<size_t>& sizes,
               size_t refuse_after = SIZE_MAX) {
  TResult r;
  TByteOutput output = [&r, refuse_after](const uint8_t* data, size_t size) {
    EXPECT_GT(size, 0u);
    if (r.output.size() + size > refuse_after) return false;
    r.output.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  auto feed_all = [&](auto& stream) {
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    size_t at = 0;
    for (size_t k = 0; at < input.size(); ++k) {
      const size_t n = std::min(sizes[k % sizes.size()], input.size() - at);
      const bool going = stream.Feed(data + at, n);
      EXPECT_EQ(going, !stream.Stopped());
      at += n;
    }
    stream.Finish();
    EXPECT_TRUE(stream.Stopped());
  };
  if (kind == TKind::Chunked) {
    TChunkedStream stream(output);
    feed_all(stream);
    EXPECT_EQ(stream.RawBytes(), input.size());
    r.stop = static_cast<int>(stream.Stop());
  } else {
    TInflateStream stream(output);
    feed_all(stream);
    EXPECT_EQ(stream.InputBytes(), input.size());
    r.stop = static_cast<int>(stream.Outcome());
  }
  return r;
}

// Every cut of a small body; of a large one every cut near the ends and
// near the 32 KiB piece bounds of inflation, and a stride in between.
std::vector<size_t> Cuts(size_t size) {
  std::vector<size_t> cuts;
  for (size_t c = 0; c <= size; ++c) {
    const size_t from_piece = std::min(c % 32768, 32768 - c % 32768);
    if (size <= 8192 || c < 300 || size - c < 300 || from_piece < 300 || c % 53 == 0) cuts.push_back(c);
  }
  return cuts;
}

struct TStreamCase {
  const char* name;
  TKind kind;
  std::string input;
  int stop;  // the whole-body decoder's, to keep each row honest
};

std::vector<TStreamCase> Cases() {
  using C = TChunkedStop;
  using G = TGunzipOutcome;
  const auto chunked = TKind::Chunked;
  const auto inflate = TKind::Inflate;
  const std::string page = test::Text(6000);
  const std::string big = test::RandomBytes(40000, 3) + test::Text(30000);
  const std::string gz = test::Deflate(page, test::kGzipWindow);
  const std::string gz_big = test::Deflate(big, test::kGzipWindow);
  std::string bad_crc = gz_big;
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string corrupt = gz_big;
  corrupt[corrupt.size() / 2] ^= 0x55;
  const std::string k5 = test::Text(5000);
  return {
      {"chunked_plain", chunked, "5\r\nhello\r\n6\r\n world\r\n1388\r\n" + k5 + "\r\n0\r\n\r\n",
       static_cast<int>(C::EndChunk)},
      {"chunked_extensions", chunked, "5;a=b\r\nhello\r\n5 ;n=\"v;w\"\r\nworld\r\n0;last\r\n\r\ntrailer",
       static_cast<int>(C::EndChunk)},
      {"chunked_cut_short", chunked, "5\r\nhello\r\n1388\r\n" + k5.substr(0, 3000),
       static_cast<int>(C::ShortChunk)},
      {"chunked_no_last_chunk", chunked, "5\r\nhello\r\n6\r\n world\r\n", static_cast<int>(C::EndOfInput)},
      {"chunked_byte_after_chunk", chunked, "5\r\nhello\r\n0", static_cast<int>(C::EndOfInput)},
      {"chunked_bad_size_line", chunked, "5\r\nhello\r\n5 x\r\nworld\r\n0\r\n\r\n",
       static_cast<int>(C::BadSizeLine)},
      {"chunked_size_line_of_4096", chunked, "5;" + std::string(4092, 'x') + "\r\nhello\r\n0\r\n\r\n",
       static_cast<int>(C::EndChunk)},
      {"chunked_size_line_over_4096", chunked, "5\r\nhello\r\n5;" + std::string(4093, 'x') + "\r\nworld\r\n",
       static_cast<int>(C::BadSizeLine)},
      {"chunked_crlf_not_checked", chunked, "5\r\nhelloXY6\r\n world\r\n0\r\n\r\n",
       static_cast<int>(C::EndChunk)},
      {"chunked_lone_cr_before_crlf", chunked, "5\r\r\nhello\r\n0\r\r\n\r\n", static_cast<int>(C::EndChunk)},
      {"gzip", inflate, gz, static_cast<int>(G::StreamEnd)},
      {"zlib", inflate, test::Deflate(page, test::kZlibWindow), static_cast<int>(G::StreamEnd)},
      {"gzip_over_two_pieces", inflate, gz_big + "trailing", static_cast<int>(G::StreamEnd)},
      {"gzip_cut", inflate, gz_big.substr(0, gz_big.size() * 2 / 3), static_cast<int>(G::InputEnded)},
      {"gzip_bad_check", inflate, bad_crc, static_cast<int>(G::BadData)},
      {"gzip_corrupt", inflate, corrupt, static_cast<int>(G::BadData)},
      {"not_compressed", inflate, "<html><body>plain</body></html>", static_cast<int>(G::BadData)},
  };
}

TEST(DecoderStream, EveryCutAgreesWithTheWholeBody) {
  for (const TStreamCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const TResult whole = Whole(c.kind, c.input);
    ASSERT_EQ(whole.stop, c.stop);
    for (size_t cut : Cuts(c.input.size())) {
      // The second piece must be taken whole, whatever its size.
      const TResult got = Pieces(c.kind, c.input, {cut == 0 ? c.input.size() + 1 : cut, c.input.size() + 1});
      ASSERT_EQ(got, whole) << "cut at " << cut;
    }
  }
}

TEST(DecoderStream, PieceSizePatternsAgreeWithTheWholeBody) {
  const std::vector<std::vector<size_t>> patterns = {{1},     {2},     {7},     {4095, 1},
                                                     {32767}, {32768}, {32769}, {1, 65536, 3, 40000}};
  for (const TStreamCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const TResult whole = Whole(c.kind, c.input);
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(pattern.front());
      EXPECT_EQ(Pieces(c.kind, c.input, pattern), whole);
    }
  }
}

// An output that refuses stops the decoder with a reason of its own, and
// what it took is where the whole output begins.
TEST(DecoderStream, ARefusingOutputStopsIt) {
  for (const TStreamCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const TResult whole = Whole(c.kind, c.input);
    if (whole.output.size() < 2) continue;
    const size_t limit = whole.output.size() / 2;
    const TResult got = Pieces(c.kind, c.input, {1000}, limit);
    EXPECT_EQ(got.stop, c.kind == TKind::Chunked ? static_cast<int>(TChunkedStop::OutputRefused)
                                                 : static_cast<int>(TGunzipOutcome::OutputRefused));
    EXPECT_LE(got.output.size(), limit);
    EXPECT_EQ(whole.output.compare(0, got.output.size(), got.output), 0);
  }
}

// Past its floor, inflation may write no more than its ratio times the
// input fed: a body of zeros stops there, text and noise of the same size
// inflate whole.
TEST(DecoderStream, TheInflateBoundStopsABombOnly) {
  const TInflateBound bound{100000, 20};
  struct Case {
    const char* name;
    std::string body;
    TGunzipOutcome outcome;
  };
  const Case cases[] = {
      {"zeros", std::string(4 << 20, '\0'), TGunzipOutcome::InflatesTooFar},
      {"text", test::Text(1 << 20), TGunzipOutcome::StreamEnd},
      {"noise", test::RandomBytes(1 << 20, 5), TGunzipOutcome::StreamEnd},
      {"zeros under the floor", std::string(90000, '\0'), TGunzipOutcome::StreamEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gzip = test::Gzip(c.body);
    std::string out;
    TInflateStream stream(
        [&](const uint8_t* d, size_t n) {
          out.append(reinterpret_cast<const char*>(d), n);
          return true;
        },
        bound);
    // In small pieces: the bound holds for the input fed so far.
    for (size_t at = 0; at < gzip.size(); at += 1000)
      (void)stream.Feed(reinterpret_cast<const uint8_t*>(gzip.data()) + at,
                        std::min<size_t>(1000, gzip.size() - at));
    stream.Finish();
    EXPECT_EQ(stream.Outcome(), c.outcome);
    EXPECT_LE(out.size(), std::max<uint64_t>(bound.Floor, bound.Ratio * stream.InputBytes()));
    EXPECT_EQ(c.body.compare(0, out.size(), out), 0);
    if (c.outcome == TGunzipOutcome::StreamEnd) {
      EXPECT_EQ(out.size(), c.body.size());
    }
  }
}

TEST(DecoderStream, NothingFedIsNoInput) {
  TChunkedStream chunked([](const uint8_t*, size_t) { return true; });
  chunked.Finish();
  EXPECT_EQ(chunked.Stop(), TChunkedStop::NoInput);
  TInflateStream inflate([](const uint8_t*, size_t) { return true; });
  inflate.Finish();
  EXPECT_EQ(inflate.Outcome(), TGunzipOutcome::InputEnded);
  EXPECT_TRUE(inflate.Succeeded());
}

}  // namespace
}  // namespace pixreel
