// Saving into the folder: a folder that cannot be made, one made again,
// and a disk that fills.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/run/batch_run.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"

namespace pixreel {
namespace {

using test::BatchNamesTest;
using test::BatchRunTest;
using test::BodyOf;
using test::FileNames;
using test::HttpOk;
using test::Script;
using test::TempDir;

// -R: the file takes Last-Modified in each of its three forms; without one,
// with one that cannot be read, or without -R, it keeps the time of the
// save, and the URL is saved as ever.
TEST_F(BatchNamesTest, RemoteTimeGivesTheFileTheLastModifiedTime) {
  // The three readable forms differ by a minute each, 08:49:37, 08:50:37 and 08:51:37, so their
  // rows expect 784111777, 784111837 and 784111897 and a mix-up between rows shows.
  constexpr std::time_t kFixdate = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    bool remote_time;
    std::time_t mtime;  // 0: the time of the save
  };
  const Case cases[] = {
      {"IMF-fixdate", {"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"}, true, kFixdate},
      {"RFC 850", {"Last-Modified: Sunday, 06-Nov-94 08:50:37 GMT"}, true, kFixdate + 60},
      {"asctime", {"Last-Modified: Sun Nov  6 08:51:37 1994"}, true, kFixdate + 120},
      {"none", {}, true, 0},
      {"garbage", {"Last-Modified: yesterday"}, true, 0},
      {"a date after it", {"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT x"}, true, 0},
      {"without -R", {"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row: every row saves as 1.png, and the exact list of names below would
    // not hold with an earlier row's file there.
    TempDir dir;
    view_.folder = dir.Str();
    std::vector<std::string> headers = c.headers;
    headers.emplace_back("Content-Type: image/png");
    server_.Play(Script().Send(HttpOk("img", headers)));
    TRunOptions o;
    // With the one number 1 and image/png this gives 1.png, a name the test can look up.
    o.Output = "{n}{ext}";
    o.RemoteTime = c.remote_time;
    // The lower bound for the rows with mtime 0: a time of 1994 taken over by mistake would lie
    // far below it.
    const std::time_t before = std::time(nullptr);
    RunWith(o, server_.Url("/(*)"), "1");
    EXPECT_EQ(run_.Summary().Saved, 1);
    // The message after << is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(view_.failures.empty()) << view_.failures.front();
    ASSERT_EQ(FileNames(dir.Path()), std::vector<std::string>{"1.png"});
    struct stat st {};
    ASSERT_EQ(::stat((dir.Path() / "1.png").c_str(), &st), 0);
    if (c.mtime != 0)
      EXPECT_EQ(st.st_mtime, c.mtime);
    else
      EXPECT_GE(st.st_mtime, before);
  }
}

// The error has to end the run at the first URL and leave the button usable again, both at the
// moment of the error and after Click returns.
TEST_F(BatchRunTest, SaveIntoAFolderThatCannotBeMadeEndsTheRunWithOneError) {
  const test::UnsavableRun s = test::PlaySaveThatCannotBeMade(server_, dir_);
  view_.folder = s.folder;
  view_.pattern = s.pattern;
  view_.count = s.count;
  run_.Click();
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_EQ(view_.button_at_error, (std::vector<std::pair<std::string, bool>>{{"Rodod", true}}));
  // Only the two ends of the message are compared, so the rest of the file name between P and .png
  // may vary.
  EXPECT_TRUE(view_.errors[0].starts_with("Cannot create file \"" + s.folder + "/P")) << view_.errors[0];
  EXPECT_TRUE(view_.errors[0].ends_with(".png\". Not a directory")) << view_.errors[0];
  EXPECT_EQ(view_.memo, s.memo);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(view_.caption, "Rodod");
  EXPECT_TRUE(view_.enabled);
  EXPECT_EQ(run_.FTag, 0);
  // The empty() test comes first because back() on an empty vector is undefined.
  EXPECT_TRUE(view_.status_history.empty() || view_.status_history.back() != " 完成");
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::SaveFailed);
}

// The test makes neither level of the path, so the save has to create both gone and deeper.
TEST_F(BatchRunTest, RemovedFolderIsCreatedAgainAtTheNextSave) {
  const std::string folder = dir_.Str() + "/gone/deeper";
  view_.folder = folder;
  server_.SetDefault(Script().Send(HttpOk("d", {"Content-Type: image/bmp"})));
  view_.pattern = server_.Url("/(*)");
  view_.count = "1";
  run_.Click();
  // Fatal on purpose: the directory_iterator below throws if the folder is missing.
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  // The {} is a default directory_iterator, which is the end, so the distance is the number of
  // entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// A file system of 1 MiB, mounted for one test and always unmounted.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& p) : path_(p) {
    std::filesystem::create_directories(p);
    // The directory must exist before it can be mounted on. Without root the && stops before mount
    // is called, and a failed mount just leaves mounted_ false for the test to ask about.
    mounted_ = geteuid() == 0 && ::mount("tmpfs", p.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even while something still uses it.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

TEST_F(BatchRunTest, FullDiskEndsTheRunWithTheSaveErrorAndKeepsTheEarlierFile) {
  const std::filesystem::path disk = dir_.Path() / "small";
  // A local of the test body, so it is unmounted on every return, the skip and failed ASSERTs
  // included, before the fixture's dir_ is destroyed.
  SmallDisk mount(disk);
  if (!mount.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string first = BodyOf(300 * 1024, 5);
  server_.Play(Script().Send(HttpOk(first, {"Content-Type: image/png"})));
  // The first body's 300 KiB fit into the 1 MiB; these 2 MiB exceed the whole disk, so the second
  // save must fail. The different types let the extension tell the two files apart.
  server_.Play(Script().Send(HttpOk(BodyOf(2 * 1024 * 1024, 6), {"Content-Type: image/gif"})));
  view_.folder = disk.string();
  view_.pattern = server_.Url("/(*)");
  view_.count = "3";
  run_.Click();
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_TRUE(view_.errors[0].starts_with("Cannot write file \"" + disk.string() + "/P")) << view_.errors[0];
  EXPECT_TRUE(view_.errors[0].ends_with(".gif\". No space left on device")) << view_.errors[0];
  EXPECT_EQ(view_.button_at_error, (std::vector<std::pair<std::string, bool>>{{"Rodod", true}}));
  // The second URL gets no "] Done." line: the run ends between its content type and its save.
  EXPECT_EQ(view_.memo,
            (std::vector<std::string>{"[1/3] " + server_.Url("/1"), "ContentType: image/png", "] Done.",
                                      "[2/3] " + server_.Url("/2"), "ContentType: image/gif"}));
  EXPECT_EQ(server_.ConnectionCount(), 2u);  // not fetched again, and no third URL
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::SaveFailed);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(disk)) names.push_back(e.path().filename().string());
  // One name means that nothing of the .gif stays behind under any name.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".png")) << names[0];
  EXPECT_EQ(test::ReadFile(disk / names[0]), first);
}

}  // namespace
}  // namespace pixreel
