/*
 * Checks the hex digit reader, the escaper that writes chosen bytes as hex, and the percent
 * decoder, each by a table of inputs and wanted results.
 */
#include <gtest/gtest.h>

#include "base/escapes.h"
#include "base/text.h"
#include "support/shown_for_test.h"

namespace pixreel {
namespace {

using test::ShownForTest;

TEST(Escapes, HexDigitsEitherCase) {
  // The refused characters include the direct neighbours of the accepted ranges: "/" and ":"
  // around the digits, "@" before "A", "`" before "a", "g" and "G" after "f" and "F". The last one
  // is "0" with its high bit set.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},
                                        {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xB0', -1}};
  for (auto [c, v] : cases) EXPECT_EQ(HexDigitValue(c), v) << static_cast<int>(c);
}

TEST(Escapes, PickedBytesBecomeTheLeadAndTwoUppercaseDigits) {
  struct Case {
    std::string text;
    const char* lead;
    bool blanks;  // IsControlOrBlank picks, else IsControlByte
    std::string want;
  };
  // The blank in "/a b" is escaped under one predicate and stays under the other. The lone zero
  // byte needs its explicit length, or the text would be empty.
  const Case cases[] = {
      {"/a b?c", "%", true, "/a%20b?c"},
      {"/a b", "\\x", false, "/a b"},
      {"\x1b[31m\x7f", "\\x", false, "\\x1B[31m\\x7F"},
      {"\r\n\t", "%", true, "%0D%0A%09"},
      {std::string("\0", 1), "%", true, "%00"},
      {"\xE4\xBD\xA0%41", "%", true, "\xE4\xBD\xA0%41"},  // past ASCII and "%" stay
      {"", "%", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HexEscaped(c.text, c.lead, c.blanks ? IsControlOrBlank : IsControlByte), c.want)
        << ShownForTest(c.text);
}

TEST(Escapes, PercentDecodingTakesOnlyTwoHexDigits) {
  // A "%" without two hex digits stays and decoding goes on at the very next byte: in "%%41" the
  // first "%" is kept and "%41" still becomes "A".
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"},
      {"%41%62%7e", "Ab~"},
      {"%4", "%4"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%g1%1g", "%g1%1g"},
      {"50%", "50%"},
      {"%2F%00", std::string("/\0", 2)},
      {"%E4%BD%A0", "\xE4\xBD\xA0"},
      {"%2541", "%41"},  // decoded once
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(PercentDecoded(text), want) << text;
}

}  // namespace
}  // namespace pixreel
