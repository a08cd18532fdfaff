// -i's list: the lines it gives, and the files it refuses.

#include "app/run/series/input_list.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pixreel {
namespace {

using testing::HasSubstr;

TEST(InputList, LinesWithoutBlanksCommentsOrLineEnds) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // "#" opens a comment only as the first character after blanks, so "#frag" stays in its URL.
  // Blanks are cut at both ends but kept inside, as in "a b", and the last line needs no line end.
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"\n\n  \t\n", {}},
      {"# a comment\n  # indented\nhttp://h/(*)#frag\n", {"http://h/(*)#frag"}},
      {"  http://h/a b  \t\r\n", {"http://h/a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(InputListLines(c.text), c.lines);
  }
}

TEST(InputList, ReadsARegularFileAndRefusesTheRest) {
  test::TempDir dir;
  // An entry already there shows that the lines are appended, not put in its place.
  std::vector<std::string> patterns{"before"};
  std::string error;
  ASSERT_TRUE(ReadInputList(dir.Write("list", "a\n# b\nc\n").string(), patterns, error)) << error;
  EXPECT_EQ(patterns, (std::vector<std::string>{"before", "a", "c"}));

  const std::string fifo = (dir.Path() / "fifo").string();
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // refusal must not wait for one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Past the bound, without a byte read: its size tells.
  const std::string large = (dir.Path() / "large").string();
  {
    const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size one byte past the limit without writing any data.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxInputList) + 1), 0);
    ::close(fd);
  }
  struct Case {
    std::string path;
    const char* why;
  };
  // The NUL row gives its length of 5, since a string built from the bare literal would end at the
  // NUL.
  const Case cases[] = {
      {(dir.Path() / "missing").string(), "No such file or directory"},
      {dir.Str(), "it is a folder"},
      {fifo, "it is not a regular file"},
      {large, "it is larger than 16 MiB"},
      {dir.Write("nul", std::string("a\n\0b\n", 5)).string(), "it holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> none;
    // Cleared so that the message of the row before cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(ReadInputList(c.path, none, error));
    EXPECT_THAT(error, HasSubstr("cannot read the list " + c.path + ": " + c.why));
    EXPECT_TRUE(none.empty());
  }
}

}  // namespace
}  // namespace pixreel
