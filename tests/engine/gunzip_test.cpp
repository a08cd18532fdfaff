/*
 * Runs Gunzip over whole, damaged, cut and foreign input, and checks its return value, its outcome
 * and the buffer, which it rewrites in place from compressed to inflated bytes. Cases builds the
 * table from Deflate output, and the Table test loads each row into a fresh TByteBuffer. The later
 * tests pin down the size of the noise row, the one-argument overload, and cuts all along a member
 * longer than one 32768-byte piece.
 */
#include "engine/decoders/gunzip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/print_enums.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using Outcome = TGunzipOutcome;
using test::Deflate;
using test::RandomBytes;
using test::Text;

constexpr int kGzip = test::kGzipWindow;
constexpr int kZlib = test::kZlibWindow;
constexpr int kRaw = test::kRawWindow;

struct TGunzipCase {
  const char* name;
  std::string input;
  // True goes with StreamEnd and also with InputEnded, so a cut stream still counts as usable. The
  // rows that expect false also expect an empty body.
  bool result;
  std::string body;
  Outcome outcome;
  bool prefix_only = false;  // body must be a non-empty proper prefix of `body`
};

std::vector<TGunzipCase> Cases() {
  const std::string page = Text(5000);
  const std::string big_text = Text(1 << 20);
  // IncompressibleInputSpansSeveralPieces repeats this size and seed, so change both together or
  // it no longer vouches for this row.
  const std::string noise = RandomBytes(100000, 7);
  const std::string gz = Deflate(page, kGzip);
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 8] ^= 0x01;  // first byte of the CRC-32 (RFC 1952 trailer)
  const std::string gz_big = Deflate(big_text, kGzip);
  return {
      {"gzip_member", gz, true, page, Outcome::StreamEnd},
      {"zlib_stream", Deflate(page, kZlib), true, page, Outcome::StreamEnd},
      {"plain_html", "<html><body>not compressed</body></html>", false, "", Outcome::BadData},
      {"raw_deflate_has_no_header", Deflate(page, kRaw), false, "", Outcome::BadData},
      {"two_members_first_only", gz + Deflate("second", kGzip), true, page, Outcome::StreamEnd},
      {"garbage_after_member", gz + "trailing bytes", true, page, Outcome::StreamEnd},
      {"member_cut_short", gz_big.substr(0, gz_big.size() / 2), true, big_text, Outcome::InputEnded, true},
      {"bad_crc_small_body", bad_crc, false, "", Outcome::BadData},
      {"empty_body", "", true, "", Outcome::InputEnded},
      {"preset_dictionary", Deflate(page, kZlib, "line of the page"), false, "", Outcome::NeedDictionary},
      {"incompressible_over_32k", Deflate(noise, kGzip), true, noise, Outcome::StreamEnd},
      {"many_output_areas", gz_big, true, big_text, Outcome::StreamEnd},
  };
}

TEST(Gunzip, Table) {
  for (const TGunzipCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TByteBuffer body;
    body.Append(c.input.data(), c.input.size());
    // No row expects EndFailed, so a call that leaves the outcome unset fails the check below.
    Outcome outcome = Outcome::EndFailed;
    EXPECT_EQ(Gunzip(body, outcome), c.result);
    EXPECT_EQ(outcome, c.outcome);
    std::string got = body.ToString();
    if (c.prefix_only) {
      EXPECT_GT(got.size(), 0u);
      EXPECT_LT(got.size(), c.body.size());
      EXPECT_EQ(c.body.compare(0, got.size(), got), 0);
    } else {
      EXPECT_EQ(got, c.body);
    }
  }
}

TEST(Gunzip, IncompressibleInputSpansSeveralPieces) {
  // Guards the row above: its compressed form must exceed one 32768-byte piece.
  EXPECT_GT(Deflate(RandomBytes(100000, 7), kGzip).size(), 32768u * 3);
}

TEST(Gunzip, OneArgumentFormAgrees) {
  const std::string data = Text(300);
  const std::string gz = Deflate(data, kGzip);
  TByteBuffer body;
  body.Append(gz.data(), gz.size());
  EXPECT_TRUE(Gunzip(body));
  EXPECT_EQ(body.ToString(), data);

  // The buffer is used again after a success; a failed call must leave it empty, not holding the
  // five input bytes.
  body.Clear();
  body.Append("<html", 5);
  EXPECT_FALSE(Gunzip(body));
  EXPECT_TRUE(body.Empty());
}

// Every cut of a valid member inflates to a prefix of the whole data.
TEST(Gunzip, EveryCutGivesAPrefix) {
  // The noise comes first because it hardly shrinks: 34000 such bytes alone carry the member past
  // one 32768-byte piece.
  const std::string data = RandomBytes(34000, 11) + Text(20000);
  const std::string gz = Deflate(data, kGzip);
  ASSERT_GT(gz.size(), 32768u);
  // Steps of 7 keep the run short, then steps of 1 cover the tail and land exactly on gz.size().
  // With a size of 20 the cuts are 0, 7, 14, 15 and so on to 20.
  for (size_t cut = 0; cut <= gz.size(); cut += (cut + 7 < gz.size() ? 7u : 1u)) {
    SCOPED_TRACE(cut);
    TByteBuffer body;
    body.Append(gz.data(), cut);
    Outcome outcome;
    ASSERT_TRUE(Gunzip(body, outcome));
    std::string got = body.ToString();
    ASSERT_LE(got.size(), data.size());
    ASSERT_EQ(data.compare(0, got.size(), got), 0);
    if (cut == gz.size()) {
      ASSERT_EQ(outcome, Outcome::StreamEnd);
      ASSERT_EQ(got, data);
    } else {
      ASSERT_EQ(outcome, Outcome::InputEnded);
    }
  }
}

}  // namespace
}  // namespace pixreel
