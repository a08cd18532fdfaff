/*
 * Checks the archive as a text file of lines holding a URL, a tab and a saved name. Open loads the
 * entries, Contains and SavedName look them up, and Append adds a line both to the file and to the
 * loaded set. Most tests write or append to a file, then open it with a fresh object to see what a
 * later run would find. The last one does so after killing a child process in the middle of its
 * appends.
 */
#include "app/run/output/download_archive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using test::ReadFile;
using test::TempDir;

TEST(DownloadArchive, ReadsTheLinesLeniently) {
  struct Case {
    std::string text;
    std::vector<std::string> in;
    std::vector<std::string> out;
    size_t size;  // entries read
  };
  // The CRLF row shows that the CR is not part of an entry and blank lines are skipped. In the
  // last row a raw tab and its %09 form find the same single entry.
  const std::vector<Case> cases = {
      {"", {}, {"http://h/1"}, 0},
      {"http://h/1\tP1.jpg\nhttp://h/2\tP2.jpg\n",
       {"http://h/1", "http://h/2"},
       {"http://h/3", "http://h/"},
       2},
      {"http://h/1\tP1.jpg\r\n\r\n\nhttp://h/2\tP2.jpg\r\n",
       {"http://h/1", "http://h/2"},
       {"http://h/1\r"},
       2},
      // A last line without LF counts when its tab made it; a cut URL does not.
      {"http://h/1\tP1.jpg\nhttp://h/2\tP2", {"http://h/1", "http://h/2"}, {}, 2},
      {"http://h/1\tP1.jpg\nhttp://h/1", {"http://h/1"}, {"http://h/10", "http://h/"}, 1},
      {"http://h/1\tP1.jpg\nhttp://h/10", {"http://h/1"}, {"http://h/10"}, 1},
      // Lines without a tab or without a URL are not entries.
      {"http://h/1\n\tP2.jpg\nhttp://h/3\t\n", {"http://h/3"}, {"http://h/1", ""}, 1},
      {"http://h/a%09b\tx\n", {"http://h/a\tb", "http://h/a%09b"}, {"http://h/ab"}, 1},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.Write("archive.txt", c.text).string();
    TDownloadArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(path, error)) << error;
    for (const auto& url : c.in) EXPECT_TRUE(archive.Contains(url)) << c.text << " | " << url;
    for (const auto& url : c.out) EXPECT_FALSE(archive.Contains(url)) << c.text << " | " << url;
    EXPECT_EQ(archive.Size(), c.size) << c.text;
  }
}

// A line past the bound is no entry and is not held; the lines around it
// are read. A FIFO is refused at once instead of hanging the run.
TEST(DownloadArchive, SkipsAnOverlongLineAndRefusesAFileThatIsNotRegular) {
  const TempDir dir;
  // The URL alone is longer than kMaxLine, so the bound is passed before any tab. It occurs once
  // in the middle and once as a last line without LF.
  const std::string long_url = "http://h/" + std::string(TDownloadArchive::kMaxLine, 'x');
  const std::string path = dir.Write("archive.txt", "http://h/1\tP1.jpg\n" + long_url +
                                                        "\tP2.jpg\nhttp://h/3\tP3.jpg\n" + long_url)
                               .string();
  TDownloadArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(path, error)) << error;
  EXPECT_TRUE(archive.Contains("http://h/1"));
  EXPECT_TRUE(archive.Contains("http://h/3"));
  EXPECT_FALSE(archive.Contains(long_url));
  EXPECT_EQ(archive.Size(), 2u);

  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  const std::string fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(archive.Open(fifo, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(DownloadArchive, AppendWritesWholeLinesThatARerunReads) {
  const TempDir dir;
  const std::string path = (dir.Path() / "archive.txt").string();
  std::string error;
  {
    TDownloadArchive archive;
    ASSERT_TRUE(archive.Open(path, error)) << error;  // created
    EXPECT_EQ(archive.Size(), 0u);
    ASSERT_TRUE(archive.Append("http://h/1.jpg", "P1.jpg", error)) << error;
    // Tab, LF and CR would break the one-line, one-tab format, so they are stored as %09, %0A and
    // %0D. Lookups still take the raw URL.
    ASSERT_TRUE(archive.Append("http://h/a\tb\nc\r", "sub/x\ty.jpg", error)) << error;
    EXPECT_TRUE(archive.Contains("http://h/1.jpg"));
    EXPECT_TRUE(archive.Contains("http://h/a\tb\nc\r"));
    EXPECT_EQ(archive.SavedName("http://h/1.jpg"), "P1.jpg");
    // Read while the archive is still open: a line is in the file when Append returns, not only
    // once the object is destroyed.
    EXPECT_EQ(ReadFile(path), "http://h/1.jpg\tP1.jpg\nhttp://h/a%09b%0Ac%0D\tsub/x%09y.jpg\n");
  }
  TDownloadArchive again;
  ASSERT_TRUE(again.Open(path, error)) << error;
  EXPECT_EQ(again.Size(), 2u);
  EXPECT_TRUE(again.Contains("http://h/1.jpg"));
  EXPECT_TRUE(again.Contains("http://h/a\tb\nc\r"));
  // The name comes back in its stored form, with %09 left as it is, unlike the URL, which is
  // looked up raw.
  EXPECT_EQ(again.SavedName("http://h/a\tb\nc\r"), "sub/x%09y.jpg");
  EXPECT_EQ(again.SavedName("http://h/2.jpg"), "");
}

TEST(DownloadArchive, ALineAfterACutOneStartsOnItsOwn) {
  const TempDir dir;
  const std::string path = dir.Write("archive.txt", "http://h/1\tP1\nhttp://h/2").string();
  std::string error;
  {
    TDownloadArchive archive;
    ASSERT_TRUE(archive.Open(path, error)) << error;
    ASSERT_TRUE(archive.Append("http://h/3", "P3", error)) << error;
    ASSERT_TRUE(archive.Append("http://h/4", "P4", error)) << error;
  }
  EXPECT_EQ(ReadFile(path), "http://h/1\tP1\nhttp://h/2\nhttp://h/3\tP3\nhttp://h/4\tP4\n");
  TDownloadArchive again;
  ASSERT_TRUE(again.Open(path, error)) << error;
  EXPECT_TRUE(again.Contains("http://h/3"));
  EXPECT_FALSE(again.Contains("http://h/2"));
  EXPECT_FALSE(again.Contains("http://h/2http://h/3"));
}

TEST(DownloadArchive, AFileThatCannotBeOpenedIsAnError) {
  const TempDir dir;
  TDownloadArchive archive;
  std::string error;
  EXPECT_FALSE(archive.Open((dir.Path() / "no" / "such" / "a.txt").string(), error));
  EXPECT_NE(error.find("a.txt"), std::string::npos) << error;
  // Cleared so that the next check proves that this Open set the message.
  error.clear();
  EXPECT_FALSE(archive.Open(dir.Str(), error));  // a folder
  EXPECT_FALSE(error.empty());
  // After a failed Open there is no file to append to, so Append reports failure.
  EXPECT_FALSE(archive.Append("http://h/1", "P1", error));
}

// A run killed between appends (or in the middle of one) leaves every line
// it finished, and nothing that reads as a URL it did not save.
TEST(DownloadArchive, ARunKilledMidwayKeepsEveryLineItWrote) {
  const TempDir dir;
  const std::string path = (dir.Path() / "archive.txt").string();
  auto url = [](int i) { return "http://127.0.0.1/gallery/" + std::to_string(i) + ".jpg"; };
  constexpr int kBeforeKill = 50;
  constexpr int kAtMost = 100000;
  // The child sends one byte through this pipe after kBeforeKill appends, which tells the parent
  // when it may kill.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    TDownloadArchive archive;
    std::string error;
    // The child leaves through _exit with a distinct code for each failure, so it neither runs the
    // parent's destructors, such as TempDir's, nor goes on into the other tests.
    if (!archive.Open(path, error)) ::_exit(2);
    for (int i = 0; i < kAtMost; ++i) {
      if (!archive.Append(url(i), "P" + std::to_string(i) + ".jpg", error)) ::_exit(3);
      // The child keeps appending after the signal, so the kill can land at any point of a later
      // append.
      if (i + 1 == kBeforeKill && ::write(ready[1], "x", 1) != 1) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const ssize_t got = ::read(ready[0], &byte, 1);  // EOF if the child died first
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // The child is reaped before the file is opened, so nothing writes to it any more. The check of
  // got comes after this, so a failure there leaves no zombie.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1) << "the child ended before its appends, status " << status;

  TDownloadArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(path, error)) << error;
  // Usually more than 50, since the child runs on until the kill arrives.
  const auto saved = static_cast<int>(archive.Size());
  EXPECT_GE(saved, kBeforeKill);
  // The lines the child wrote, in order: a whole prefix of its URLs.
  for (int i = 0; i < saved; ++i) {
    ASSERT_TRUE(archive.Contains(url(i))) << i << " of " << saved;
    // Only the first letter is compared, because a last line cut after its tab still counts, with
    // a shortened name.
    EXPECT_EQ(archive.SavedName(url(i)).substr(0, 1), "P");
  }
  // The first URL beyond the counted ones is absent, even if part of its line reached the file.
  EXPECT_FALSE(archive.Contains(url(saved)));
  // The rerun appends after whatever the kill left.
  ASSERT_TRUE(archive.Append(url(kAtMost), "last.jpg", error)) << error;
  // The child stops below kAtMost, so that URL is new and the count grows by exactly one; a cut
  // remainder must not become an entry.
  TDownloadArchive rerun;
  ASSERT_TRUE(rerun.Open(path, error)) << error;
  EXPECT_TRUE(rerun.Contains(url(kAtMost)));
  EXPECT_EQ(rerun.SavedName(url(kAtMost)), "last.jpg");
  EXPECT_EQ(static_cast<int>(rerun.Size()), saved + 1);
}

}  // namespace
}  // namespace pixreel
