// The record beside a part file: what reads back, and what is no record.
#include "app/run/output/part_record.h"

#include <gtest/gtest.h>

#include <string>

namespace pixreel {
namespace {

// Every byte of the URL and the validators comes back, whatever it is.
TEST(PartRecord, TextReadsBackByteForByte) {
  TPartRecord r;
  // Raw high bytes and a control byte stand beside a literal %20. The percent sign itself has to
  // be escaped in the text, or %20 would read back as a space.
  r.Url = "http://h/\xB2\xE2%20\x7F";
  r.Length = 5000;
  // Written as it is, this percent sign would start a broken escape, since a quote follows the b.
  r.ETag = "W/\"a%b\"";
  r.LastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  // A span ends before its second number, so bytes 1000 to 1999 are a gap.
  r.Held = {{0, 1000}, {2000, 3000}};
  r.Ranges = {{0, 2000}, {2000, 5000}};
  const std::optional<TPartRecord> back = ParsePartRecord(PartRecordText(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Ranges, r.Ranges);
  EXPECT_EQ(back->Url, r.Url);
  EXPECT_EQ(back->Length, 5000);
  EXPECT_EQ(back->ETag, r.ETag);
  EXPECT_EQ(back->LastModified, r.LastModified);
  ASSERT_EQ(back->Held.size(), 2u);
  EXPECT_EQ(back->Held[1].From, 2000);
  // Only the span starting at 0 counts, up to the gap; the 1000 bytes held from 2000 on don't.
  EXPECT_EQ(back->HeldFromStart(), 1000);
  // A weak tag is never sent as If-Range, nor a date beside a tag.
  EXPECT_EQ(back->IfRange(), "");
}

TEST(PartRecord, WhatIsNoRecord) {
  // The tag goes in unescaped, so that a case can hand the parser a bad escape. Without ranges the
  // key is left out, which the parser accepts.
  auto text = [](const std::string& held, const std::string& etag = "", int64_t length = 100,
                 const std::string& ranges = "") {
    return "{\"pixreel_part\":1,\"url\":\"http://h/x\",\"length\":" + std::to_string(length) +
           ",\"etag\":\"" + etag + "\",\"last_modified\":\"\",\"held\":" + held +
           (ranges.empty() ? "" : ",\"ranges\":" + ranges) + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool record;
  };
  // An end may equal the length, 100, but not pass it: a range to 101 is refused. %0D%0A decodes
  // to a line end, which would break the header a tag is sent in.
  const Case cases[] = {
      {"a record", text("[[0,50]]"), true},
      {"nothing held", text("[]"), true},
      {"not JSON", "{\"pixreel_part\":1,", false},
      {"another version", "{\"pixreel_part\":2}", false},
      {"past its length", text("[[0,150]]"), false},
      {"an empty span", text("[[10,10]]"), false},
      {"spans out of order", text("[[50,60],[0,10]]"), false},
      {"a negative start", text("[[-5,10]]"), false},
      {"a line end in the tag", text("[[0,50]]", "%0D%0AX: y"), false},
      {"a broken escape", text("[[0,50]]", "%G0"), false},
      {"a length below -1", text("[]", "", -2), false},
      {"ranges", text("[[0,10],[50,60]]", "", 100, "[[0,50],[50,100]]"), true},
      {"ranges out of order", text("[]", "", 100, "[[50,100],[0,50]]"), false},
      {"a range past its length", text("[]", "", 100, "[[0,50],[50,101]]"), false},
      {"ranges that are no list", text("[]", "", 100, "{}"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsePartRecord(c.text).has_value(), c.record);
  }
}

}  // namespace
}  // namespace pixreel
