/*
 * Pins down the base helpers: number reading, URL splitting, trimming, escaping, host names, byte
 * buffers, string lists, time formatting, logging and code pages. Most tests walk a table of
 * inputs and wanted results and print the input on a mismatch, so one run shows each failing row.
 * The buffer and list tests instead carry objects through a sequence of changes, where every step
 * relies on the state left by the one before. The tests share no objects with each other, but the
 * code page is set through free functions, and its test holds a guard while changing it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "base/byte_buffer.h"
#include "base/codepage.h"
#include "base/escapes.h"
#include "base/host_name.h"
#include "base/int_reader.h"
#include "base/root.h"
#include "base/split_url.h"
#include "base/string_list.h"
#include "base/text.h"
#include "support/code_page_guard.h"

namespace pixreel {
namespace {

// A case's text in a failure message, its bytes below 0x20 as numbers.
std::string ShownForTest(const std::string& text) {
  // Numbers are decimal, so a tab shows as \9. The cast to unsigned matters where char is signed:
  // bytes from 0x80 up would be negative there and pass for control bytes.
  std::string out;
  for (char c : text)
    out += static_cast<unsigned char>(c) < 0x20 ? "\\" + std::to_string(c) : std::string(1, c);
  return out;
}

// An empty value means that the text must be refused, which keeps a failure apart from a valid 0.
struct IntCase {
  const char* text;
  std::optional<int32_t> value;
};

// Leading blanks are skipped, but a leading tab or anything after the digits fails. Decimal text
// must fit the signed range, so 2147483648 is refused, while hexadecimal may fill all 32 bits and
// is taken as a bit pattern: $FFFFFFFF gives -1, and $100000000 needs a 33rd bit and fails.
TEST(IntReader, ReadsTheWholeTextOrFails) {
  const IntCase cases[] = {
      {"0", 0},
      {"12", 12},
      {"  12", 12},
      {"+7", 7},
      {"-5", -5},
      {"$10", 16},
      {"0x10", 16},
      {"0X10", 16},
      {"x10", 16},
      {"X1f", 31},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"0x80000000", INT32_MIN},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"12 ", std::nullopt},
      {"12a", std::nullopt},
      {"abc", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"3000000000", std::nullopt},
      {"$100000000", std::nullopt},
      {"1 2", std::nullopt},
      {"\t5", std::nullopt},
      {"0xg", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadInt32(c.text), c.value) << "text: '" << c.text << "'";
  }
  // The default stands in only for text that cannot be read; a readable 81 wins over it.
  EXPECT_EQ(StrToIntDef("x", 80), 80);
  EXPECT_EQ(StrToIntDef("81", 80), 81);
}

// The wanted parts stand in the order protocol, host, port, path, query and user info. Rows
// without user info leave that last member at its default.
struct UrlCase {
  const char* url;
  TBrowserAddress want;
};

// A missing port becomes 80 whatever the protocol, but a colon with nothing behind it leaves the
// port empty: "h" gives 80 and "h:/x" gives "". Protocol, host and port are lowercased, while path
// and query keep their case. The fragment is cut off before the query is looked for, so "h/p#a?b"
// has no query.
TEST(SplitUrl, SplitsIntoFiveParts) {
  const UrlCase cases[] = {
      {"HTTP://MyHost:81/A/B?x=1", {"http", "myhost", "81", "/A/B", "?x=1"}},
      {"MyHost", {"http", "myhost", "80", "/", ""}},
      {"h?q=1/2", {"http", "h", "80", "/", "?q=1/2"}},
      {"", {"http", "", "80", "/", ""}},
      {"h:/x", {"http", "h", "", "/x", ""}},
      {"https://h/x", {"https", "h", "80", "/x", ""}},
      {"  http://Host/p q ", {"http", "host", "80", "/p q", ""}},
      {"ftp://h:AbC/", {"ftp", "h", "abc", "/", ""}},
      {"http://h/a://b", {"http", "h", "80", "/a://b", ""}},
      {"h/a:b", {"http", "h", "80", "/a:b", ""}},
      {"http://h:81/p?q#frag", {"http", "h", "81", "/p", "?q"}},
      {"h:81#x", {"http", "h", "81", "/", ""}},
      {"h/p#a?b", {"http", "h", "80", "/p", ""}},
      {"http://u:p@H:81/x", {"http", "h", "81", "/x", "", "u:p"}},
      {"a@b@h?x@y", {"http", "h", "80", "/", "?x@y", "a@b"}},
      {"h/p@x", {"http", "h", "80", "/p@x", ""}},
      {"http://[::1]:8080/x", {"http", "::1", "8080", "/x", ""}},
      {" [::1]/x", {"http", "::1", "80", "/x", ""}},
      {"http://u@[FE80::1]:/", {"http", "fe80::1", "", "/", "", "u"}},
      {"http://[::1]x/", {"http", "::1", "x", "/", ""}},
  };
  for (const auto& c : cases) {
    TBrowserAddress a = SplitUrl(c.url);
    EXPECT_EQ(a.Protocol, c.want.Protocol) << c.url;
    EXPECT_EQ(a.Host, c.want.Host) << c.url;
    EXPECT_EQ(a.Port, c.want.Port) << c.url;
    EXPECT_EQ(a.Path, c.want.Path) << c.url;
    EXPECT_EQ(a.Query, c.want.Query) << c.url;
    EXPECT_EQ(a.UserInfo, c.want.UserInfo) << c.url;
  }
}

// The last "@" ends the user info, so "a@b@h" gives "a@b" and host "h". The optional tells an
// empty user info ("@h") from none at all ("h"). HostAndPort keeps its blanks, while Host and
// AfterHost come from the trimmed text: " h : 81 " gives "h " and ": 81", since the blank before
// the colon is an inner one.
TEST(SplitUrl, AuthorityGivesUserinfoHostAndWhatFollows) {
  struct Case {
    std::string authority;
    std::optional<std::string> userinfo;
    std::string host_and_port, host;
    bool bracketed;
    std::string after;
  };
  const Case cases[] = {
      {"h", std::nullopt, "h", "h", false, ""},
      {"h:81", std::nullopt, "h:81", "h", false, ":81"},
      {" h : 81 ", std::nullopt, " h : 81 ", "h ", false, ": 81"},
      {"u:p@h:81", "u:p", "h:81", "h", false, ":81"},
      {"a@b@h", "a@b", "h", "h", false, ""},
      {"@h", "", "h", "h", false, ""},
      {"h:", std::nullopt, "h:", "h", false, ":"},
      {"a:b:c", std::nullopt, "a:b:c", "a", false, ":b:c"},
      {"[::1]:8080", std::nullopt, "[::1]:8080", "::1", true, ":8080"},
      {"u@ [fe80::1] :x", "u", " [fe80::1] :x", "fe80::1", true, " :x"},
      {"[::1]x", std::nullopt, "[::1]x", "::1", true, "x"},
      {"[::1", std::nullopt, "[::1", "[", false, "::1"},  // no "]": no literal
      {"[]", std::nullopt, "[]", "", true, ""},
      {"", std::nullopt, "", "", false, ""},
  };
  for (const auto& c : cases) {
    const TAuthority a = SplitAuthority(c.authority);
    EXPECT_EQ(a.UserInfo, c.userinfo) << c.authority;
    EXPECT_EQ(a.HostAndPort, c.host_and_port) << c.authority;
    EXPECT_EQ(a.Host, c.host) << c.authority;
    EXPECT_EQ(a.Bracketed, c.bracketed) << c.authority;
    EXPECT_EQ(a.AfterHost, c.after) << c.authority;
  }
  // The authority ends at the first "/", "?" or "#" after the "://", and its case is kept. A "://"
  // inside a path or query still counts as the start, so callers cannot take such text for a plain
  // host with a path.
  const std::pair<const char*, const char*> urls[] = {
      {"http://u@h:81/p?q#f", "u@h:81"},
      {"h:81", "h:81"},
      {"h/p://x", "x"},  // the first "://", wherever it stands
      {"h?x://y", "h"},
      {"h#x://y/", "h"},
      {"HTTP://H", "H"},
      {"http:///p", ""},
      {" http://h /", "h "},
      {"", ""},
  };
  for (auto [url, authority] : urls) EXPECT_EQ(std::string(UrlAuthority(url)), authority) << url;
}

TEST(Text, TrimRemovesControlBytesAndBlanksOnly) {
  // The explicit length is needed because the text begins with a zero byte; read as a C string it
  // would be empty.
  EXPECT_EQ(Trim(std::string("\x00\x01 \tab c\r\n \x20", 10)), "ab c");
  // 0x7F stays, although IsControlByte counts it as a control byte. The literal is split because a
  // hexadecimal escape takes every hex digit after it, and the "a" would become part of the
  // number.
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
  // Only ASCII letters change; a byte such as 0xC4 may be half of a multi-byte character and must
  // pass untouched.
  EXPECT_EQ(LowerAscii("AbC\xC4"), "abc\xC4");
}

TEST(Text, ControlBytesAndBlanksAreTold) {
  struct Case {
    std::string text;
    bool control_or_blank;  // HoldsControlOrBlank
    bool control;           // HoldsControlByte, which lets a tab pass
  };
  // The tab is where the text check and the byte check part: HoldsControlByte lets it pass, while
  // IsControlByte, in the loop below, is true for 9. Bytes from 0x80 up are neither control nor
  // blank.
  const Case cases[] = {
      {"plain.host", false, false}, {"", false, false},   {"a b", true, false},
      {"a\tb", true, false},        {"a\rb", true, true}, {std::string("a\0b", 3), true, true},
      {"\x1f", true, true},         {"\x7f", true, true}, {"\x80\xff~!", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HoldsControlOrBlank(c.text), c.control_or_blank) << ShownForTest(c.text);
    EXPECT_EQ(HoldsControlByte(c.text), c.control) << ShownForTest(c.text);
  }
  // Runs through all 256 byte values, so both limits are covered: 0x1F against 0x20, and 0x7F
  // between its neighbours 0x7E and 0x80.
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    EXPECT_EQ(IsControlByte(c), b < 0x20 || b == 0x7F) << b;
    EXPECT_EQ(IsControlOrBlank(c), b <= 0x20 || b == 0x7F) << b;
  }
}

// The refused characters are mostly the direct neighbours of the valid ranges, such as "/" and ":"
// around the digits, where a wrong comparison would show. 0xB0 is "0" with the top bit set, so
// dropping that bit would wrongly give 0.
TEST(Escapes, HexDigitsEitherCase) {
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},
                                        {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xB0', -1}};
  for (auto [c, v] : cases) EXPECT_EQ(HexDigitValue(c), v) << static_cast<int>(c);
}

// The predicate alone decides what is escaped, and the lead is put before each picked byte: a
// blank becomes %20 under IsControlOrBlank and stays under IsControlByte. As "%" itself is not
// picked, text that is already escaped is not escaped twice.
TEST(Escapes, PickedBytesBecomeTheLeadAndTwoUppercaseDigits) {
  struct Case {
    std::string text;
    const char* lead;
    bool blanks;  // IsControlOrBlank picks, else IsControlByte
    std::string want;
  };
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

// A "%" without two hex digits behind it is copied, and reading goes on with the very next byte:
// in "%%41" the first "%" stays and the second starts the escape for "A". Decoded bytes may be
// zero, hence the wanted string with an explicit length.
TEST(Escapes, PercentDecodingTakesOnlyTwoHexDigits) {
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

// The host must end with the domain and have a dot right before it, so "badexample.com" is not
// under "example.com". Nothing is asked of what precedes the dot: ".example.com" passes. With an
// empty domain, the host's own last byte has to be the dot.
TEST(HostName, UnderADomainMeansAtALabelBoundaryBelowIt) {
  struct Case {
    const char* host;
    const char* domain;
    bool under;
  };
  const Case cases[] = {
      {"a.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},
      {"a.b.example.com", "b.example.com", true},
      {"example.com", "example.com", false},  // the domain itself: the caller's own rule
      {"badexample.com", "example.com", false},
      {".example.com", "example.com", true},
      {"example.com", "a.example.com", false},
      {"a.example.com", "", false},  // no domain is no dot's right side
      {"a.", "", true},
      {"A.EXAMPLE.COM", "example.com", false},  // bytes as they are
      {"com", "m", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LiesUnderDomain(c.host, c.domain), c.under) << c.host << " " << c.domain;
}

// One outer pair is removed at most, so "[[::1]]" keeps its inner brackets, and a single "[" is
// not taken for both ends of a pair.
TEST(HostName, BracketsComeOffOnlyInPairs) {
  const std::pair<const char*, const char*> cases[] = {
      {"[::1]", "::1"}, {"[]", ""}, {"[", "["},           {"]", "]"}, {"[::1", "[::1"},
      {"::1]", "::1]"}, {"h", "h"}, {"[[::1]]", "[::1]"}, {"", ""},
  };
  for (auto [host, want] : cases) EXPECT_EQ(Unbracketed(host), want) << host;
}

TEST(ByteBuffer, ReadsStopAtTheEndAndPositionMayPassIt) {
  TByteBuffer b;
  b.Write("hello", 5);
  EXPECT_EQ(b.Size(), 5);
  EXPECT_EQ(b.Position(), 5);
  char out[8] = {};
  // Writing left the position at the end, so nothing remains to be read until the position is
  // moved back.
  EXPECT_EQ(b.Read(out, 8), 0u);
  b.SetPosition(3);
  EXPECT_EQ(b.Read(out, 8), 2u);
  EXPECT_EQ(std::string(out, 2), "lo");
  b.SetPosition(10);
  EXPECT_EQ(b.Read(out, 1), 0u);
  EXPECT_EQ(b.Position(), 10);
  // Position 10 in a buffer of 5 bytes: bytes 5 to 9 become zero and the mark lands at 10, which
  // makes the size 11.
  b.Write("!", 1);  // a write past the end fills the gap with zeros
  EXPECT_EQ(b.Size(), 11);
  EXPECT_EQ(b.ToString(), std::string("hello\0\0\0\0\0!", 11));
  // Writing in the middle overwrites and does not cut: one byte at 0 changes "hello" to "Jello",
  // and the rest stays.
  b.SetPosition(0);
  b.Write("J", 1);
  EXPECT_EQ(b.ToString().substr(0, 5), "Jello");

  TByteBuffer copy;
  // Loading takes the content but not the position, and the copy must outlive the source's Clear
  // below.
  copy.LoadFrom(b);
  EXPECT_EQ(copy.ToString(), b.ToString());
  EXPECT_EQ(copy.Position(), 0);
  b.Clear();
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.Position(), 0);
  EXPECT_EQ(copy.Size(), 11);
}

TEST(ByteBuffer, SharedStorageBehavesAsTwoBuffers) {
  TByteBuffer raw, body;
  raw.Write("shared bytes", 12);
  body.ShareFrom(raw);
  EXPECT_EQ(body.Data(), raw.Data());  // no copy yet
  EXPECT_EQ(body.Position(), 0);
  body.SetPosition(0);
  body.Write("S", 1);  // the writer gets its own copy
  EXPECT_EQ(body.ToString(), "Shared bytes");
  EXPECT_EQ(raw.ToString(), "shared bytes");
  // Sharing again replaces the bytes that body got for itself through the write above.
  body.ShareFrom(raw);
  raw.Clear();  // clearing one leaves the other whole
  EXPECT_EQ(body.ToString(), "shared bytes");
  raw.Append("new", 3);
  EXPECT_EQ(raw.ToString(), "new");
  EXPECT_EQ(body.ToString(), "shared bytes");
  // Loads from a buffer whose storage the copy already shares; the append after it must still
  // leave body as it was.
  TByteBuffer copy;
  copy.ShareFrom(body);
  copy.LoadFrom(body);
  copy.Append("!", 1);
  EXPECT_EQ(body.ToString(), "shared bytes");
  EXPECT_EQ(copy.ToString(), "shared bytes!");
}

// Appends 1000 pieces of 4096 bytes, each marked in its first byte with its index modulo 256
// (piece 300 carries 44). A byte lost or moved while the storage grows puts a wrong mark at some
// multiple of 4096.
TEST(ByteBuffer, GrowsToLargeSizesKeepingEveryByte) {
  TByteBuffer b;
  std::string piece(4096, '\0');
  for (int i = 0; i < 1000; ++i) {
    piece[0] = static_cast<char>(i);
    b.Append(piece.data(), piece.size());
  }
  // Stops the test on a wrong size, since the loop below reads by index up to the last piece.
  ASSERT_EQ(b.Size(), 4096 * 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.Data()[i * 4096], static_cast<uint8_t>(i));
}

TEST(StringList, NameValueLinesIgnoreCaseAndFirstMatchWins) {
  TStringList l(':');
  l.Add("Content-Type: text/html");
  l.Add("content-type: image/png");
  l.Add("Content-Length : 10");
  l.Add("NoSeparator");
  // The value is everything after the separator, including the leading blank; trimming is left to
  // the caller.
  EXPECT_EQ(l.Value("CONTENT-TYPE"), " text/html");
  EXPECT_EQ(l.Value("Content-Length"), "");  // the blank is part of the name
  EXPECT_EQ(l.Value("NoSeparator"), "");

  TStringList c('=');
  c.SetValue("a", "1");
  c.SetValue("b", "2");
  c.SetValue("A", "3");  // replaces in place, with the new name's spelling
  ASSERT_EQ(c.Count(), 2u);
  EXPECT_EQ(c[0], "A=3");
  // Setting an empty value removes the line, so the list cannot be given a "name=" entry this way.
  c.SetValue("a", "");
  ASSERT_EQ(c.Count(), 1u);
  EXPECT_EQ(c[0], "b=2");
  c.SetValue("zz", "");  // removing a missing name changes nothing
  EXPECT_EQ(c.Count(), 1u);
  EXPECT_EQ(c.Value("B"), "2");
}

// An indexed list gives the same answers as a plain one through any run of
// changes: appends, replacements, removals first, last and inside, duplicates.
TEST(StringList, IndexedListAgreesWithAPlainOne) {
  TStringList plain('='), indexed('=', true);
  // A fixed seed repeats the same run of changes each time, so a failing step can be reproduced.
  // The arithmetic wraps at 32 bits, which is well defined for unsigned numbers, and the upper
  // bits are used because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // Seven spellings of five names, so that many steps hit an existing name in the other case.
  const char* names[] = {"a", "A", "b", "c", "C", "d", "e"};
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    const std::string name = names[next(7)];
    switch (next(6)) {
      case 0:
      case 1:
      case 2: {
        // Drawn once and given to both lists, which must see identical changes. About one value in
        // four is empty and so removes the name.
        const std::string value = next(4) == 0 ? "" : std::to_string(step);
        plain.SetValue(name, value);
        indexed.SetValue(name, value);
        break;
      }
      case 3:
        if (!plain.Empty()) {
          plain.Delete(0);
          indexed.Delete(0);
        }
        break;
      case 4:
        if (!plain.Empty()) {
          // The index is drawn below the current count; the check for an empty list also keeps
          // next from dividing by zero.
          size_t i = next(static_cast<uint32_t>(plain.Count()));
          plain.Delete(i);
          indexed.Delete(i);
        }
        break;
      case 5:
        if (next(8) == 0) {  // rare: a duplicate name, or a line without separator
          // Add, unlike SetValue, does not look for the name, so this is how duplicates arise and
          // first-match lookup gets tested.
          std::string line = next(2) ? name + "=dup" : "bare";
          plain.Add(line);
          indexed.Add(line);
        }
        break;
    }
    // Compared after every step, lookups included, so an index gone stale is caught at the change
    // that caused it and not thousands of steps later.
    ASSERT_EQ(indexed.Lines(), plain.Lines());
    for (const char* n : names) ASSERT_EQ(indexed.IndexOfName(n), plain.IndexOfName(n)) << n;
    ASSERT_EQ(indexed.IndexOfName("bare"), -1);
    // Clearing after steps 499, 999 and so on checks that the index is emptied with the lines and
    // can be filled again.
    if (step % 500 == 499) {
      plain.Clear();
      indexed.Clear();
    }
  }
}

TEST(Root, FormatsTimeTokensZeroPadded) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  // A negative value lets mktime work out whether summer time applies. The time is built as local
  // time, so the expected texts hold in any zone where the formatter uses local time too.
  tm.tm_isdst = -1;
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(7);
  EXPECT_EQ(FormatDateTime("yyyy-MM-dd HH:nn:ss", when), "2026-01-02 03:04:05");
  EXPECT_EQ(FormatDateTime("yyyyMMddHHnnsszzz", when), "20260102030405007");
  // Only full tokens are replaced: a single "y" and a double "z" stay as they are.
  EXPECT_EQ(FormatDateTime("[y] zz", when), "[y] zz");
  // Seventeen digits are the length of yyyyMMddHHnnsszzz: 4 for the year, 2 for each of the next
  // five fields and 3 for the milliseconds.
  EXPECT_TRUE(std::regex_match(TimeStamp(), std::regex("[0-9]{17}")));
}

TEST(Root, LogGoesToTheSubscriberOnlyWhenEnabled) {
  TRoot root;
  std::vector<std::u16string> seen;
  // With no subscriber set, logging must do nothing; calling an empty std::function would throw.
  root.Log(std::string("nobody listens"));
  root.OnLog = [&](TRoot* sender, const std::u16string& text) {
    EXPECT_EQ(sender, &root);
    seen.push_back(text);
  };
  root.Log(std::string("one"));
  // The subscriber stays attached, so the flag alone must hold back "two".
  root.FLogEnabled = false;
  root.Log(std::string("two"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], u"one");
}

TEST(CodePage, Utf8CodecMarksEachInvalidByte) {
  // Each byte of a bad sequence gives its own mark, so the marks count the bytes: ED A0 80 would
  // decode to the surrogate D800 and gives three. F4 90 80 80 would be 110000, one past the last
  // code point, and gives four.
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
  // A surrogate without its partner has no UTF-8 form; it gives one mark, and the characters
  // around it survive.
  EXPECT_EQ(WideToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x?y");
}

TEST(CodePage, ConvertsThroughTheChosenCodePage) {
  test::CodePageGuard guard;
  ASSERT_TRUE(SetCodePage("GBK"));
  EXPECT_EQ(ToWide("\xC4\xE3\xBA\xC3"), u"你好");
  EXPECT_EQ(FromWide(u"你好"), "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(FromWide(u"a\u0e01b"), "a?b");  // GBK has no Thai
  // The character takes two UTF-16 units, so a converter working unit by unit would give two
  // marks.
  EXPECT_EQ(FromWide(u"\U0001F600"), "?");  // one character, one mark
  // CpText takes UTF-8 source text and gives it in the current code page: GBK bytes here, the same
  // bytes once UTF-8 is set below.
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
  // An unknown name is refused and leaves the earlier choice in force, as the next line checks.
  EXPECT_FALSE(SetCodePage("NO-SUCH-CODEPAGE"));
  EXPECT_EQ(CodePage(), "UTF-8");
  ASSERT_TRUE(SetCodePage("ASCII"));
  // ASCII has none of the four Chinese characters, so each becomes one mark, although each takes
  // three bytes in the source text.
  EXPECT_EQ(CpText("[Info] 连接成功."), "[Info] ????.");
}

}  // namespace
}  // namespace pixreel
