// Saving into the folder: a folder that cannot be made, one made again,
// and a disk that fills.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/run/batch_run.h"
#include "support/run_fixture.h"
#include "support/run_scenarios.h"

namespace pixreel {
namespace {

using test::BatchRunTest;
using test::BodyOf;
using test::HttpOk;
using test::Script;

TEST_F(BatchRunTest, SaveIntoAFolderThatCannotBeMadeEndsTheRunWithOneError) {
  const test::UnsavableRun s = test::PlaySaveThatCannotBeMade(server_, dir_);
  view_.folder = s.folder;
  view_.pattern = s.pattern;
  view_.count = s.count;
  run_.Click();
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_EQ(view_.button_at_error, (std::vector<std::pair<std::string, bool>>{{"Rodod", true}}));
  EXPECT_TRUE(view_.errors[0].starts_with("Cannot create file \"" + s.folder + "/P")) << view_.errors[0];
  EXPECT_TRUE(view_.errors[0].ends_with(".png\". Not a directory")) << view_.errors[0];
  EXPECT_EQ(view_.memo, s.memo);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(view_.caption, "Rodod");
  EXPECT_TRUE(view_.enabled);
  EXPECT_EQ(run_.FTag, 0);
  EXPECT_TRUE(view_.status_history.empty() || view_.status_history.back() != " 完成");
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::SaveFailed);
}

TEST_F(BatchRunTest, RemovedFolderIsCreatedAgainAtTheNextSave) {
  const std::string folder = dir_.Str() + "/gone/deeper";
  view_.folder = folder;
  server_.SetDefault(Script().Send(HttpOk("d", {"Content-Type: image/bmp"})));
  view_.pattern = server_.Url("/(*)");
  view_.count = "1";
  run_.Click();
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// A file system of 1 MiB, mounted for one test and always unmounted.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& p) : path_(p) {
    std::filesystem::create_directories(p);
    mounted_ = geteuid() == 0 && ::mount("tmpfs", p.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

TEST_F(BatchRunTest, FullDiskEndsTheRunWithTheSaveErrorAndKeepsTheEarlierFile) {
  const std::filesystem::path disk = dir_.Path() / "small";
  SmallDisk mount(disk);
  if (!mount.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string first = BodyOf(300 * 1024, 5);
  server_.Play(Script().Send(HttpOk(first, {"Content-Type: image/png"})));
  server_.Play(Script().Send(HttpOk(BodyOf(2 * 1024 * 1024, 6), {"Content-Type: image/gif"})));
  view_.folder = disk.string();
  view_.pattern = server_.Url("/(*)");
  view_.count = "3";
  run_.Click();
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_TRUE(view_.errors[0].starts_with("Cannot write file \"" + disk.string() + "/P")) << view_.errors[0];
  EXPECT_TRUE(view_.errors[0].ends_with(".gif\". No space left on device")) << view_.errors[0];
  EXPECT_EQ(view_.button_at_error, (std::vector<std::pair<std::string, bool>>{{"Rodod", true}}));
  EXPECT_EQ(view_.memo,
            (std::vector<std::string>{"[1/3] " + server_.Url("/1"), "ContentType: image/png", "] Done.",
                                      "[2/3] " + server_.Url("/2"), "ContentType: image/gif"}));
  EXPECT_EQ(server_.ConnectionCount(), 2u);  // not fetched again, and no third URL
  EXPECT_EQ(run_.LastEnd(), TBatchRun::TEnd::SaveFailed);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(disk)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(".png")) << names[0];
  EXPECT_TRUE(test::ReadFile(disk / names[0]) == first);
}

}  // namespace
}  // namespace pixreel
