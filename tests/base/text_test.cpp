#include <gtest/gtest.h>

#include "base/text.h"
#include "support/shown_for_test.h"

namespace pixreel {
namespace {

using test::ShownForTest;

TEST(Text, TrimRemovesControlBytesAndBlanksOnly) {
  EXPECT_EQ(Trim(std::string("\x00\x01 \tab c\r\n \x20", 10)), "ab c");
  EXPECT_EQ(Trim("\x7f"
                 "a\x7f"),
            "\x7f"
            "a\x7f");
  EXPECT_EQ(Trim("   "), "");
  const std::string text =
      " \x01"
      "a b\t";
  EXPECT_EQ(TrimmedView(text), "a b");
  EXPECT_EQ(TrimmedView(text).data(), text.data() + 2);  // a view into the text
  EXPECT_EQ(LowerAscii("AbC\xC4"), "abc\xC4");
}

TEST(Text, ControlBytesAndBlanksAreTold) {
  struct Case {
    std::string text;
    bool control_or_blank;  // HoldsControlOrBlank
    bool control;           // HoldsControlByte, which lets a tab pass
  };
  const Case cases[] = {
      {"plain.host", false, false}, {"", false, false},   {"a b", true, false},
      {"a\tb", true, false},        {"a\rb", true, true}, {std::string("a\0b", 3), true, true},
      {"\x1f", true, true},         {"\x7f", true, true}, {"\x80\xff~!", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HoldsControlOrBlank(c.text), c.control_or_blank) << ShownForTest(c.text);
    EXPECT_EQ(HoldsControlByte(c.text), c.control) << ShownForTest(c.text);
  }
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    EXPECT_EQ(IsControlByte(c), b < 0x20 || b == 0x7F) << b;
    EXPECT_EQ(IsControlOrBlank(c), b <= 0x20 || b == 0x7F) << b;
  }
}

}  // namespace
}  // namespace pixreel
