/*
 * Checks how the bytes of a body turn into text for the current code page, and how text is sorted
 * into Ascii, Utf8 or Other. Conversion rows set a code page through a guard, fill a new buffer
 * and compare the bytes that come back. The classifier rows set no code page.
 */
#include "engine/decoders/body_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/codepage.h"
#include "support/code_page_guard.h"
#include "support/print_enums.h"

namespace pixreel {
namespace {

std::string BodyTextOf(const std::string& bytes) {
  TByteBuffer body;
  body.Append(bytes.data(), bytes.size());
  return BodyText(body);
}

struct TBodyTextCase {
  const char* name;
  // Also compared with CodePage(), so it must be spelled the way that function returns it.
  const char* code_page;
  std::string input;
  std::string expected;
};

// Under GBK the six UTF-8 bytes E4 BD A0 E5 A5 BD become the four bytes C4 E3 BA C3. Malformed
// input stays as it is, and one four-byte sequence keeps the whole text unconverted, even a
// convertible character after it. A surrogate gives a single "?" under both pages. Literals are
// split before a "b" because a hex escape would take it as another digit.
const TBodyTextCase kCases[] = {
    {"ascii_gbk", "GBK", "plain <b>ascii</b>", "plain <b>ascii</b>"},
    {"ascii_utf8", "UTF-8", "plain <b>ascii</b>", "plain <b>ascii</b>"},
    {"empty_gbk", "GBK", "", ""},
    {"empty_utf8", "UTF-8", "", ""},
    {"gbk_bytes_kept_gbk", "GBK", "\xC4\xE3\xBA\xC3", "\xC4\xE3\xBA\xC3"},
    {"gbk_bytes_kept_utf8", "UTF-8", "\xC4\xE3\xBA\xC3", "\xC4\xE3\xBA\xC3"},
    {"utf8_to_gbk", "GBK", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xC4\xE3\xBA\xC3"},
    {"utf8_with_ascii_to_gbk", "GBK", "<p>caf\xC3\xA9</p>", "<p>caf\xA8\xA6</p>"},
    {"utf8_kept_utf8", "UTF-8", "<p>\xE4\xBD\xA0\xE5\xA5\xBD caf\xC3\xA9</p>",
     "<p>\xE4\xBD\xA0\xE5\xA5\xBD caf\xC3\xA9</p>"},
    {"four_byte_kept_gbk", "GBK", "a\xF0\x9F\x98\x80\xE4\xBD\xA0", "a\xF0\x9F\x98\x80\xE4\xBD\xA0"},
    {"four_byte_kept_utf8", "UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"overlong_c0_kept", "GBK", "\xC0\x80", "\xC0\x80"},
    {"overlong_e0_kept", "GBK", "\xE0\x80\x80", "\xE0\x80\x80"},
    {"cut_sequence_kept", "GBK", "ok\xE4\xBD", "ok\xE4\xBD"},
    {"surrogate_becomes_question_gbk", "GBK", "x\xED\xA0\x80y", "x?y"},
    {"surrogate_becomes_question_utf8", "UTF-8", "x\xED\xA0\x80y", "x?y"},
    {"hangul_missing_in_gbk", "GBK",
     "a\xED\x95\x9C"
     "b",
     "a?b"},
    {"hangul_kept_utf8", "UTF-8",
     "a\xED\x95\x9C"
     "b",
     "a\xED\x95\x9C"
     "b"},
};

TEST(BodyText, Table) {
  for (const TBodyTextCase& c : kCases) {
    SCOPED_TRACE(c.name);
    test::CodePageGuard guard(c.code_page);
    // ASSERT leaves the test here, since comparing under another code page would say nothing about
    // the row.
    ASSERT_EQ(CodePage(), c.code_page);
    EXPECT_EQ(BodyTextOf(c.input), c.expected);
  }
}

TEST(BodyText, ReadsFromStartAndLeavesPositionAtEnd) {
  test::CodePageGuard guard("GBK");
  ASSERT_EQ(CodePage(), "GBK");
  TByteBuffer body;
  const std::string bytes = "ab\xE4\xBD\xA0";
  body.Append(bytes.data(), bytes.size());
  // Offset 3 falls inside the character that starts at 2, so the full "ab" result shows that the
  // earlier position has no effect.
  body.SetPosition(3);
  EXPECT_EQ(BodyText(body), "ab\xC4\xE3");
  EXPECT_EQ(body.Position(), body.Size());
}

TEST(BodyText, Classifier) {
  struct TRow {
    std::string text;
    TTextKind kind;
  };
  // Pairs sit on both sides of each limit: E0 9F BF is overlong and Other, E0 A0 80 is Utf8; F4 8F
  // BF BF is the last code point, F4 90 80 80 is past it. Surrogates count as Utf8 here, and one
  // bad byte makes the whole text Other.
  const TRow rows[] = {
      {"", TTextKind::Ascii},
      {"abc\x7F", TTextKind::Ascii},
      {"\xC4\xE3\xBA\xC3", TTextKind::Other},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", TTextKind::Utf8},
      {"\xC2\x80", TTextKind::Utf8},
      {"\xDF\xBF", TTextKind::Utf8},
      {"\xC0\x80", TTextKind::Other},
      {"\xC1\xBF", TTextKind::Other},
      {"\x80", TTextKind::Other},
      {"\xC2"
       "A",
       TTextKind::Other},
      {"\xE0\x80\x80", TTextKind::Other},
      {"\xE0\x9F\xBF", TTextKind::Other},
      {"\xE0\xA0\x80", TTextKind::Utf8},
      {"\xED\xA0\x80", TTextKind::Utf8},
      {"\xED\xBF\xBF", TTextKind::Utf8},
      {"\xEF\xBF\xBF", TTextKind::Utf8},
      {"\xE1\x80\xC0", TTextKind::Other},
      {"\xF0\x8F\xBF\xBF", TTextKind::Other},
      {"\xF0\x90\x80\x80", TTextKind::Utf8},
      {"\xF0\x9F\x98\x80", TTextKind::Utf8},
      {"\xF3\xBF\xBF\xBF", TTextKind::Utf8},
      {"\xF4\x8F\xBF\xBF", TTextKind::Utf8},
      {"\xF4\x90\x80\x80", TTextKind::Other},
      {"\xF5\x80\x80\x80", TTextKind::Other},
      {"\xFF", TTextKind::Other},
      {"\xF0\x9F\x98", TTextKind::Other},
      {"ascii then \xE4\xBD\xA0 then \xFF", TTextKind::Other},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.text));
    EXPECT_EQ(ClassifyText(r.text), r.kind);
    // Plain ASCII, the empty string included, must answer false here.
    EXPECT_EQ(IsUtf8Text(r.text), r.kind == TTextKind::Utf8);
  }
}

}  // namespace
}  // namespace pixreel
