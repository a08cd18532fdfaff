/*
 * Checks the one-shot chunked decoder by running literal bodies through it and comparing four
 * things: the return value, the decoded bytes, the error flag and the stop reason. A table pins
 * each outcome by hand, a second table pins the parsing of a size line alone, and a last test cuts
 * one valid body at every length. Return value and error flag are separate: the call fails just
 * for empty input, while the flag marks a chunk that promised more bytes than arrived. A bad size
 * line ends decoding without raising it.
 */
#include "engine/decoders/chunked_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/print_enums.h"

namespace pixreel {
namespace {

using Stop = TChunkedStop;

// The alphabet repeats every 26 bytes, so data that is lost, doubled or shifted by a few bytes no
// longer compares equal, as a run of one letter might.
std::string Filler(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

struct TChunkedCase {
  const char* name;
  std::string raw;
  std::string body;
  bool result;
  bool has_error;
  Stop stop;
  // The flag's value going into the call. The decoder raises it but doesn't clear it, so a row
  // that starts with true expects true even when no chunk was short.
  bool error_before = false;
};

std::vector<TChunkedCase> Cases() {
  const std::string b26 = Filler(26);
  const std::string k64 = Filler(65536);
  const std::string k64m1 = Filler(65535);
  const std::string k200 = Filler(200000);
  // Rows with a NUL pass an explicit length, or the string would end there; recount it when
  // editing one. "\0" and "5" are separate literals because "\05" is a single octal escape. The
  // 4096 limit on a size line counts its CR LF: "5;" plus 4092 fillers plus 2 is exactly 4096 and
  // passes, one filler more stops the decoder.
  return {
      {"two_chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", true, false, Stop::EndChunk},
      {"upper_hex", "1A\r\n" + b26 + "\r\n0\r\n\r\n", b26, true, false, Stop::EndChunk},
      {"lower_hex", "1a\r\n" + b26 + "\r\n0\r\n\r\n", b26, true, false, Stop::EndChunk},
      {"eight_digits", "0000001a\r\n" + b26 + "\r\n0\r\n\r\n", b26, true, false, Stop::EndChunk},
      {"blanks_around", " \t1a\t \r\n" + b26 + "\r\n0\r\n\r\n", b26, true, false, Stop::EndChunk},
      {"cr_before_crlf_trimmed", "5\r\r\nhello\r\n0\r\n\r\n", "hello", true, false, Stop::EndChunk},
      {"nul_ends_size", std::string("5\0zz\r\nhello\r\n0\r\n\r\n", 18), "hello", true, false, Stop::EndChunk},
      {"nul_first_trimmed",
       std::string("\0"
                   "5\r\nhello\r\n0\r\n\r\n",
                   16),
       "hello", true, false, Stop::EndChunk},
      {"nul_inside_unreadable", std::string("5 \0x\r\nhello\r\n", 13), "", true, false, Stop::BadSizeLine},
      {"extensions_ignored", "5;a=b\r\nhello\r\n5 ;name=\"v;w\"\r\nworld\r\n0;last\r\n\r\n", "helloworld",
       true, false, Stop::EndChunk},
      {"error_not_cleared", "5\r\nhello\r\n5 x\r\nworld\r\n", "hello", true, true, Stop::BadSizeLine, true},
      {"leading_zeros", "000000005\r\nhello\r\n00000000000000001a\r\n" + b26 + "\r\n0\r\n\r\n", "hello" + b26,
       true, false, Stop::EndChunk},
      {"value_over_32_bits", "5\r\nhello\r\n100000000\r\n" + b26 + "\r\n0\r\n\r\n", "hello", true, false,
       Stop::BadSizeLine},
      {"size_line_over_4096", "5\r\nhello\r\n5;" + std::string(4093, 'x') + "\r\nworld\r\n0\r\n\r\n", "hello",
       true, false, Stop::BadSizeLine},
      {"size_line_of_4096", "5;" + std::string(4092, 'x') + "\r\nhello\r\n0\r\n\r\n", "hello", true, false,
       Stop::EndChunk},
      {"hex_prefix_unreadable", "0x5\r\nhello\r\n0\r\n\r\n", "", true, false, Stop::BadSizeLine},
      {"sign_unreadable", "+5\r\nhello\r\n0\r\n\r\n", "", true, false, Stop::BadSizeLine},
      {"inner_blank_unreadable", "5 5\r\nhello\r\n0\r\n\r\n", "", true, false, Stop::BadSizeLine},
      {"first_line_no_size", "hello\r\n\r\n", "", true, false, Stop::BadSizeLine},
      {"size_line_cut", "5\r\nhello\r\n0\r", "hello", true, false, Stop::BadSizeLine},
      {"no_last_chunk", "5\r\nhello\r\n6\r\n world\r\n", "hello world", true, false, Stop::EndOfInput},
      {"one_byte_after_chunk", "5\r\nhello\r\n0", "hello", true, false, Stop::EndOfInput},
      {"data_crlf_not_checked", "5\r\nhelloXY6\r\n world\r\n0\r\n\r\n", "hello world", true, false,
       Stop::EndChunk},
      {"small_chunks_reposition", "1\r\na\r\n1\r\nb\r\n0\r\n\r\n", "ab", true, false, Stop::EndChunk},
      {"last_chunk_short", "5\r\nhello\r\nA\r\nworld", "helloworld", true, true, Stop::ShortChunk},
      {"chunk_65536", "10000\r\n" + k64 + "\r\n0\r\n\r\n", k64, true, false, Stop::EndChunk},
      {"chunk_65535", "ffff\r\n" + k64m1 + "\r\n0\r\n\r\n", k64m1, true, false, Stop::EndChunk},
      {"chunk_200000", "30d40\r\n" + k200 + "\r\n1\r\n!\r\n0\r\n\r\n", k200 + "!", true, false,
       Stop::EndChunk},
      {"short_after_full_blocks", "30d40\r\n" + k64 + k64, k64 + k64, true, true, Stop::ShortChunk},
      {"empty_raw", "", "", false, false, Stop::NoInput},
      {"size_2_pow_31", "80000000\r\nabc", "abc", true, true, Stop::ShortChunk},
      {"size_all_ones", "FFFFFFFF\r\nabc\r\n0\r\n\r\n", "abc\r\n0\r\n\r\n", true, true, Stop::ShortChunk},
  };
}

TEST(ChunkedDecoder, Table) {
  for (const TChunkedCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TByteBuffer raw, body;
    raw.Append(c.raw.data(), c.raw.size());
    // Leftover bytes show that decoding replaces the contents of the output, also when the input
    // is empty.
    body.Append("stale", 5);
    bool has_error = c.error_before;
    // No row expects this value, so a call that left the reason unset would fail the comparison.
    Stop stop = Stop::OutOfMemory;
    EXPECT_EQ(DecodeChunked(raw, body, has_error, stop), c.result);
    EXPECT_EQ(body.ToString(), c.body);
    EXPECT_EQ(has_error, c.has_error);
    EXPECT_EQ(stop, c.stop);
  }
}

// The second chunk announces 4 bytes and brings 2: "de" is kept after "abc", the flag goes up and
// the call still returns true.
TEST(ChunkedDecoder, ThreeArgumentFormAgrees) {
  TByteBuffer raw, body;
  const std::string text = "3\r\nabc\r\n4\r\nde";
  raw.Append(text.data(), text.size());
  bool has_error = false;
  EXPECT_TRUE(DecodeChunked(raw, body, has_error));
  EXPECT_EQ(body.ToString(), "abcde");
  EXPECT_TRUE(has_error);
}

TEST(ChunkedDecoder, ReadChunkSize) {
  struct TRow {
    std::string line;
    // Empty means an unreadable line, which must stay distinct from 0, the readable size of the
    // last chunk.
    std::optional<uint32_t> size;
  };
  // The value is bounded, not the digit count: "000000005" reads as 5, while "100000000" needs 33
  // bits and is refused.
  const TRow rows[] = {
      {"0", 0u},
      {"1a", 26u},
      {"1A", 26u},
      {" 1a\t", 26u},
      {"ffffffff", 0xFFFFFFFFu},
      {"00000000", 0u},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"g", std::nullopt},
      {"-1", std::nullopt},
      {"0x1", std::nullopt},
      {"1 2", std::nullopt},
      {"123456789", std::nullopt},
      {"5;a=b", 5u},
      {"5 \t;a", 5u},
      {";a", std::nullopt},
      {"5 x;a", std::nullopt},
      {"000000005", 5u},
      {"0000000000ffffffff", 0xFFFFFFFFu},
      {"100000000", std::nullopt},
      {std::string("1\0"
                   "2",
                   3),
       1u},
      // Trimmed before the NUL cut: a NUL at an end goes with the blanks.
      {std::string("\0"
                   "5",
                   2),
       5u},
      {std::string(" \0 5", 4), 5u},
      {std::string("5 \0x", 4), std::nullopt},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(ReadChunkSize(r.line), r.size);
  }
}

// Every cut of a valid body decodes to a prefix of the whole data.
TEST(ChunkedDecoder, EveryCutGivesAPrefix) {
  std::string raw_text, data;
  // These sizes print as 1, f, 10, ff, 12c and 1000, so cuts fall inside size lines of one to four
  // digits.
  for (size_t size : {1u, 15u, 16u, 255u, 300u, 4096u}) {
    std::string chunk = Filler(size);
    char line[16];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    raw_text += line + chunk + "\r\n";
    data += chunk;
  }
  raw_text += "0\r\n\r\n";

  // The bound is inclusive, so the last round decodes the uncut body.
  for (size_t cut = 0; cut <= raw_text.size(); ++cut) {
    SCOPED_TRACE(cut);
    TByteBuffer raw, body;
    raw.Append(raw_text.data(), cut);
    bool has_error = false;
    Stop stop;
    bool ok = DecodeChunked(raw, body, has_error, stop);
    ASSERT_EQ(ok, cut > 0);
    std::string got = body.ToString();
    ASSERT_LE(got.size(), data.size());
    ASSERT_EQ(data.compare(0, got.size(), got), 0);
    // A cut within chunk data raises the flag; one within a size line, such as after "0\r", stops
    // for another reason and leaves it down.
    ASSERT_EQ(has_error, stop == Stop::ShortChunk);
    if (cut == raw_text.size()) {
      ASSERT_EQ(got, data);
      ASSERT_EQ(stop, Stop::EndChunk);
    }
  }
}

}  // namespace
}  // namespace pixreel
