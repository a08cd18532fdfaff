#include <gtest/gtest.h>

#include "base/codepage.h"
#include "support/code_page_guard.h"

namespace pixreel {
namespace {

TEST(CodePage, Utf8CodecMarksEachInvalidByte) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"a\xC3\xA9", u"a\u00e9"},
      {"\xE4\xBD\xA0", u"\u4f60"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xED\xA0\x80", u"???"},       // a surrogate is no character
      {"\xC0\x80", u"??"},            // overlong
      {"\xE0\x80\x80", u"???"},       // overlong
      {"\xE4\xBD", u"??"},            // cut short
      {"\xF4\x90\x80\x80", u"????"},  // beyond U+10FFFF
      {"\xFF"
       "b",
       u"?b"},
  };
  for (const auto& [bytes, wide] : cases) EXPECT_EQ(Utf8ToWide(bytes), wide) << bytes;
  EXPECT_EQ(WideToUtf8(u"\U0001F600\u4f60"), "\xF0\x9F\x98\x80\xE4\xBD\xA0");
  EXPECT_EQ(WideToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x?y");
}

TEST(CodePage, ConvertsThroughTheChosenCodePage) {
  test::CodePageGuard guard;
  ASSERT_TRUE(SetCodePage("GBK"));
  EXPECT_EQ(ToWide("\xC4\xE3\xBA\xC3"), u"你好");
  EXPECT_EQ(FromWide(u"你好"), "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(FromWide(u"a\u0e01b"), "a?b");  // GBK has no Thai
  EXPECT_EQ(FromWide(u"\U0001F600"), "?");  // one character, one mark
  EXPECT_EQ(CpText("连接"), FromWide(u"连接"));
  EXPECT_EQ(CpToUtf8("\xC4\xE3\xBA\xC3.png"), "你好.png");
  EXPECT_EQ(CpToValidUtf8("\xC4\xE3\xBA\xC3.png"), "你好.png");
  EXPECT_EQ(CpToValidUtf8("a\xFF"), "a?");  // no GBK character
  ASSERT_TRUE(SetCodePage("UTF-8"));
  EXPECT_EQ(CpText("连接"), "连接");
  // File-system bytes stay as they are, also where they are no UTF-8; a
  // reader of valid UTF-8 gets a mark for each bad byte instead.
  EXPECT_EQ(CpToUtf8("你\xFF"), "你\xFF");
  EXPECT_EQ(CpToValidUtf8("你\xFF\xC0\x80"), "你???");
  EXPECT_EQ(ToWide("\xFF"
                   "a"),
            u"?a");
  EXPECT_FALSE(SetCodePage("NO-SUCH-CODEPAGE"));
  EXPECT_EQ(CodePage(), "UTF-8");
  ASSERT_TRUE(SetCodePage("ASCII"));
  EXPECT_EQ(CpText("[Info] 连接成功."), "[Info] ????.");
}

}  // namespace
}  // namespace pixreel
