#include <gtest/gtest.h>

#include "base/string_list.h"

namespace pixreel {
namespace {

TEST(StringList, NameValueLinesIgnoreCaseAndFirstMatchWins) {
  TStringList l(':');
  l.Add("Content-Type: text/html");
  l.Add("content-type: image/png");
  l.Add("Content-Length : 10");
  l.Add("NoSeparator");
  EXPECT_EQ(l.Value("CONTENT-TYPE"), " text/html");
  EXPECT_EQ(l.Value("Content-Length"), "");  // the blank is part of the name
  EXPECT_EQ(l.Value("NoSeparator"), "");

  TStringList c('=');
  c.SetValue("a", "1");
  c.SetValue("b", "2");
  c.SetValue("A", "3");  // replaces in place, with the new name's spelling
  ASSERT_EQ(c.Count(), 2u);
  EXPECT_EQ(c[0], "A=3");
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
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* names[] = {"a", "A", "b", "c", "C", "d", "e"};
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    const std::string name = names[next(7)];
    switch (next(6)) {
      case 0:
      case 1:
      case 2: {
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
          size_t i = next(static_cast<uint32_t>(plain.Count()));
          plain.Delete(i);
          indexed.Delete(i);
        }
        break;
      case 5:
        if (next(8) == 0) {  // rare: a duplicate name, or a line without separator
          std::string line = next(2) ? name + "=dup" : "bare";
          plain.Add(line);
          indexed.Add(line);
        }
        break;
    }
    ASSERT_EQ(indexed.Lines(), plain.Lines());
    for (const char* n : names) ASSERT_EQ(indexed.IndexOfName(n), plain.IndexOfName(n)) << n;
    ASSERT_EQ(indexed.IndexOfName("bare"), -1);
    if (step % 500 == 499) {
      plain.Clear();
      indexed.Clear();
    }
  }
}

}  // namespace
}  // namespace pixreel
