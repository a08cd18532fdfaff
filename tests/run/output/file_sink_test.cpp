#include "app/run/output/file_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/run/output/output_name.h"
#include "app/run/output/taken_names.h"
#include "support/code_page_guard.h"
#include "support/default_name.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pixreel {
namespace {

using test::TempDir;

const std::string kStamp = "20260101000000000";

// Bytes that show a piece written twice, dropped or out of order.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7919) & 0xff);
  return s;
}

// As an exchange does for a body that needs no decoding: each piece into
// the sink's room where it offers some.
bool ReceiveInPieces(TFileSink& sink, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    const std::span<uint8_t> room = sink.Room(n);
    const uint8_t* from = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (room.size() >= n) from = static_cast<uint8_t*>(std::memcpy(room.data(), from, n));
    if (!sink.Write(from, n)) return false;
  }
  return true;
}

bool WriteInPieces(TFileSink& sink, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    if (!sink.Write(reinterpret_cast<const uint8_t*>(bytes.data() + at), n)) return false;
  }
  return true;
}

// The bytes of each body file this process holds open in Dir, named or
// not, read through its descriptor.
std::vector<std::string> FilesUnderWay(const std::filesystem::path& Dir) {
  std::vector<std::string> bodies;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
    if (ec || target.parent_path() != Dir) continue;
    const std::string name = target.filename().string();
    if (name.starts_with(".P") || name.starts_with("#")) bodies.push_back(test::ReadFile(e.path()));
  }
  return bodies;
}

std::vector<std::string> Names(const std::filesystem::path& p) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(p)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Both ways of keeping a file nameless until it is complete.
class FileSinkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { sink_.FUseUnnamedFile = GetParam(); }
  // What the folder shows while a body is under way: nothing, or one hidden
  // file where there is no unnamed one.
  void ExpectNothingNamed() {
    auto names = Names(dir_.Path());
    if (GetParam()) {
      EXPECT_TRUE(names.empty()) << names.front();
    } else {
      ASSERT_LE(names.size(), 1u);
      if (!names.empty()) {
        EXPECT_TRUE(names[0].starts_with(".P")) << names[0];
      }
    }
  }

  test::CodePageGuard cp_{"UTF-8"};
  TempDir dir_;
  TFileSink sink_{dir_.Str()};
};

TEST_P(FileSinkTest, BodyInAnyPieceSizeIsKeptWholeUnderItsName) {
  const std::string body = Pattern(3 * TFileSink::kBufferSize + 12345);
  for (size_t piece : {size_t{1000}, size_t{4096}, size_t{65536}, TFileSink::kBufferSize + 1, body.size()}) {
    SCOPED_TRACE(piece);
    ASSERT_TRUE(sink_.Begin());
    ASSERT_TRUE(WriteInPieces(sink_, body, piece));
    EXPECT_EQ(sink_.Size(), static_cast<int64_t>(body.size()));
    ExpectNothingNamed();
    TSaveResult r = sink_.Keep(test::DefaultName(kStamp, ".png"));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(test::ReadFile(r.Path), body);
    EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"P" + kStamp + ".png"});
    std::filesystem::remove(r.Path);
  }
}

TEST_P(FileSinkTest, SmallBodyAndTakenNamesKeepEveryFile) {
  dir_.Write("P" + kStamp + ".jpg", "old");
  dir_.Write("P" + kStamp + "-1.jpg", "older");
  ASSERT_TRUE(sink_.Begin());
  ASSERT_TRUE(WriteInPieces(sink_, "new", 1));
  // Nothing reaches the folder before Keep while the body fits the buffer.
  EXPECT_EQ(Names(dir_.Path()).size(), 2u);
  TSaveResult r = sink_.Keep(test::DefaultName(kStamp, ".jpg"));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Path, dir_.Str() + "/P" + kStamp + "-2.jpg");
  EXPECT_EQ(test::ReadFile(r.Path), "new");
  EXPECT_EQ(test::ReadFile(dir_.Path() / ("P" + kStamp + ".jpg")), "old");
  EXPECT_EQ(test::ReadFile(dir_.Path() / ("P" + kStamp + "-1.jpg")), "older");
  EXPECT_EQ(Names(dir_.Path()).size(), 3u);
}

// With the run's memory of the names it took, a name's next clash is the
// first one tried: one link a file. A file the run did not make still
// costs its failed link and is stepped over, never replaced; in a folder
// made anew every name is free again.
TEST_P(FileSinkTest, TakenNamesGoOnFromTheLastClashAndStepOverOtherFiles) {
  const std::string sub = dir_.Str() + "/sub";
  const std::string name = test::DefaultName(kStamp, ".jpg");
  auto clash = [](int n) { return ClashName("P" + kStamp + ".jpg", n); };
  dir_.Write("sub/" + clash(3), "there before");
  TFileSink sink(sub);
  sink.FUseUnnamedFile = GetParam();
  TTakenNames taken;
  auto keep = [&](int k) {
    EXPECT_TRUE(sink.Begin());
    EXPECT_TRUE(WriteInPieces(sink, "body " + std::to_string(k), 3));
    return sink.Keep(name, taken);
  };
  std::vector<std::string> expected{clash(3)};
  for (int k = 0; k < 20; ++k) {
    const TSaveResult r = keep(k);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Name, clash(k < 3 ? k : k + 1));
    EXPECT_EQ(test::ReadFile(r.Path), "body " + std::to_string(k));
    expected.push_back(r.Name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(sub), expected);
  EXPECT_EQ(test::ReadFile(sub + "/" + clash(3)), "there before");
  EXPECT_EQ(taken.Clashes(), 1);

  std::filesystem::remove_all(sub);
  const TSaveResult again = keep(20);
  ASSERT_TRUE(again.Ok) << again.Error;
  EXPECT_EQ(again.Name, clash(0));
  EXPECT_EQ(Names(sub), std::vector<std::string>{clash(0)});
  EXPECT_EQ(taken.Clashes(), 1);
}

// At the end of its exchange a body that fits the buffer goes into its
// file on the worker's thread, so that Keep only links it; where its
// folder is not there yet it waits for Keep, which makes the folder.
TEST_P(FileSinkTest, EndPutsOutABodyStillInTheBufferWhereItsFolderIsThere) {
  struct Case {
    const char* folder;
    const char* place;
    bool out_at_end;
  };
  const Case cases[] = {{"", "", true}, {"", "sub", true}, {"new", "", false}};
  dir_.Write("sub/x", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "|" + c.place);
    const std::filesystem::path folder = *c.folder ? dir_.Path() / c.folder : dir_.Path();
    const std::filesystem::path place = *c.place ? folder / c.place : folder;
    TFileSink sink(folder.string());
    sink.FUseUnnamedFile = GetParam();
    sink.SetPlace(c.place);
    ASSERT_TRUE(sink.Begin());
    ASSERT_TRUE(WriteInPieces(sink, "small body", 4));
    EXPECT_TRUE(FilesUnderWay(place).empty());
    sink.End();
    EXPECT_EQ(FilesUnderWay(place),
              c.out_at_end ? std::vector<std::string>{"small body"} : std::vector<std::string>{});
    EXPECT_EQ(std::filesystem::exists(folder), c.out_at_end);
    const std::string name = std::string(*c.place ? "sub/" : "") + "n.png";
    const TSaveResult r = sink.Keep(name);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(test::ReadFile(folder / name), "small body");
    EXPECT_TRUE(FilesUnderWay(place).empty());
  }
}

TEST_P(FileSinkTest, BeginStartsTheBodyAfreshAndDiscardLeavesNothing) {
  ASSERT_TRUE(sink_.Begin());
  ASSERT_TRUE(WriteInPieces(sink_, Pattern(2 * TFileSink::kBufferSize), 65536));  // on disk already
  ASSERT_TRUE(sink_.Begin());
  ASSERT_TRUE(WriteInPieces(sink_, "short", 5));
  EXPECT_EQ(sink_.Size(), 5);
  TSaveResult r = sink_.Keep(test::DefaultName(kStamp, ".gif"));
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(test::ReadFile(r.Path), "short");
  std::filesystem::remove(r.Path);

  ASSERT_TRUE(sink_.Begin());
  ASSERT_TRUE(WriteInPieces(sink_, Pattern(2 * TFileSink::kBufferSize), 65536));
  sink_.Discard();
  EXPECT_EQ(sink_.Size(), 0);
  EXPECT_TRUE(Names(dir_.Path()).empty());
}

// FMaxSize holds an announced length to the bytes held and the bound: one
// past it is refused before a byte comes, as a write past it would be.
TEST_P(FileSinkTest, LengthAnnouncedPastTheMaxSizeIsRefused) {
  sink_.FMaxSize = 1000;
  struct Case {
    int64_t held, length;
    bool taken;
  };
  for (const Case c :
       {Case{0, 1000, true}, Case{0, 1001, false}, Case{600, 400, true}, Case{600, 401, false}}) {
    SCOPED_TRACE(testing::Message() << c.held << " held, " << c.length << " announced");
    ASSERT_TRUE(sink_.Begin());
    ASSERT_TRUE(WriteInPieces(sink_, Pattern(static_cast<size_t>(c.held)), 100));
    EXPECT_EQ(sink_.Announced(c.length), c.taken);
    EXPECT_EQ(sink_.TooLarge(), !c.taken);
    EXPECT_EQ(sink_.Failed(), !c.taken);
  }
  sink_.FMaxSize = 0;
  ASSERT_TRUE(sink_.Begin());
  EXPECT_TRUE(sink_.Announced(int64_t{1} << 40));
}

TEST_P(FileSinkTest, FolderIsMadeAtTheFirstBytesAndAgainWhenRemovedMidBody) {
  const std::string folder = dir_.Str() + "/a/b";
  TFileSink sink(folder);
  sink.FUseUnnamedFile = GetParam();
  ASSERT_TRUE(sink.Begin());
  EXPECT_FALSE(std::filesystem::exists(folder));
  ASSERT_TRUE(WriteInPieces(sink, Pattern(TFileSink::kBufferSize), 4096));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  if (GetParam()) {
    // The unnamed file outlives its folder and is linked into the new one.
    std::filesystem::remove_all(dir_.Path() / "a");
    ASSERT_TRUE(WriteInPieces(sink, "tail", 4));
    TSaveResult r = sink.Keep(test::DefaultName(kStamp, ".bmp"));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(test::ReadFile(r.Path), Pattern(TFileSink::kBufferSize) + "tail");
  } else {
    TSaveResult r = sink.Keep(test::DefaultName(kStamp, ".bmp"));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Names(folder), std::vector<std::string>{"P" + kStamp + ".bmp"});
  }
}

TEST_P(FileSinkTest, FolderThatCannotBeMadeGivesTheCreateErrorForTheFinalName) {
  dir_.Write("plain-file", "x");
  const std::string folder = dir_.Str() + "/plain-file/sub";
  TFileSink sink(folder);
  sink.FUseUnnamedFile = GetParam();
  ASSERT_TRUE(sink.Begin());
  const std::string error = "Cannot create file \"" + folder + "/P" + kStamp + ".png\". Not a directory";
  // Small: found out in Keep. Large: at the first write to disk, which the
  // exchange then stops.
  for (size_t n : {size_t{10}, 2 * TFileSink::kBufferSize}) {
    const bool written = WriteInPieces(sink, Pattern(n), 65536);
    EXPECT_EQ(written, n < TFileSink::kBufferSize) << n;
    EXPECT_EQ(sink.Failed(), !written) << n;
    TSaveResult r = sink.Keep(test::DefaultName(kStamp, ".png"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, error);
    EXPECT_FALSE(sink.Failed());  // empty again
  }
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"plain-file"});
}

// Modified is the file's time once it has its name, for a body still in
// the buffer and one on the disk already, after a clash too.
TEST_P(FileSinkTest, ModifiedTimeIsTheFilesTime) {
  constexpr std::time_t kModified = 784111777;
  for (size_t size : {size_t{10}, 2 * TFileSink::kBufferSize + 7}) {
    SCOPED_TRACE(size);
    for (const char* name : {"n.png", "n-1.png"}) {
      ASSERT_TRUE(sink_.Begin());
      ASSERT_TRUE(WriteInPieces(sink_, Pattern(size), 65536));
      TSaveResult r = sink_.Keep("n.png", kModified);
      ASSERT_TRUE(r.Ok) << r.Error;
      EXPECT_EQ(r.Name, name);
      struct stat st {};
      ASSERT_EQ(::stat(r.Path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, kModified);
      EXPECT_EQ(test::ReadFile(r.Path), Pattern(size));
    }
    std::filesystem::remove(dir_.Path() / "n.png");
    std::filesystem::remove(dir_.Path() / "n-1.png");
  }
}

// A name in a subfolder that links to another file system, where a link
// from the folder cannot go: the body's file is made beside the name
// (SetPlace, or Keep for a body still in the buffer), or copied there when
// it was made before the place was known.
TEST_P(FileSinkTest, NameOnAnotherFileSystemIsKept) {
  const std::optional<std::filesystem::path> other = test::OtherFileSystemThan(dir_.Path());
  if (!other) GTEST_SKIP() << "no second file system here to link a subfolder to";
  const TempDir there(*other);
  std::filesystem::create_directory_symlink(there.Path(), dir_.Path() / "sub");
  struct Case {
    const char* place;
    size_t size;
  };
  const Case cases[] = {
      {"sub", 10}, {"sub", 2 * TFileSink::kBufferSize + 7}, {"", 10}, {"", 2 * TFileSink::kBufferSize + 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place) + " " + std::to_string(c.size));
    sink_.SetPlace(c.place);
    ASSERT_TRUE(sink_.Begin());
    ASSERT_TRUE(WriteInPieces(sink_, Pattern(c.size), 65536));
    TSaveResult r = sink_.Keep("sub/n.png", std::time_t{784111777});
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(test::ReadFile(there.Path() / "n.png"), Pattern(c.size));
    // The copy made beside the name has the time too.
    struct stat st {};
    ASSERT_EQ(::stat((there.Path() / "n.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 784111777);
    EXPECT_EQ(Names(there.Path()), std::vector<std::string>{"n.png"});
    EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"sub"});
    std::filesystem::remove(there.Path() / "n.png");
  }
}

// A body past the writer's start (its own thread), received into the
// room: in pieces of any size, begun again or resumed on either side of
// that start, it is all in its file once End has come, so that Keep only
// links it.
TEST_P(FileSinkTest, BodyPastTheWriterStartIsWholeInItsFileAtEnd) {
  const std::string body = Pattern(2 * TFileSink::kWriterFrom + 12345);
  const std::string other = Pattern(3 * TFileSink::kWriterFrom).substr(7);
  struct Case {
    const char* name;
    size_t piece;
    int64_t resume_at;  // -1: no resume
    bool begun_again;
  };
  const Case cases[] = {
      {"pieces of 64 KiB", 65536, -1, false},
      {"uneven pieces", 100003, -1, false},
      {"pieces larger than the writer's blocks", 3 * TFileWriter::kBlockSize + 1, -1, false},
      {"resumed past the writer's start", 65536, TFileSink::kWriterFrom + 777, false},
      {"resumed before it", 65536, 1000, false},
      {"begun again", 65536, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sink_.Begin());
    if (c.begun_again) {
      ASSERT_TRUE(ReceiveInPieces(sink_, other, c.piece));
      ASSERT_TRUE(sink_.Begin());
    }
    if (c.resume_at >= 0) {
      const auto at = static_cast<size_t>(c.resume_at);
      // Bytes past the resume point that another answer put there.
      ASSERT_TRUE(ReceiveInPieces(sink_, body.substr(0, at) + other, c.piece));
      ASSERT_TRUE(sink_.Resume(c.resume_at));
      ASSERT_TRUE(ReceiveInPieces(sink_, body.substr(at), c.piece));
    } else {
      ASSERT_TRUE(ReceiveInPieces(sink_, body, c.piece));
    }
    sink_.End();
    const std::vector<std::string> under_way = FilesUnderWay(dir_.Path());
    ASSERT_EQ(under_way.size(), 1u);
    EXPECT_EQ(under_way[0].size(), body.size());
    EXPECT_TRUE(under_way[0] == body) << "the file's bytes differ";
    TSaveResult r = sink_.Keep(test::DefaultName(kStamp, ".mp4"));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_TRUE(test::ReadFile(r.Path) == body) << "the kept file differs";
    EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"P" + kStamp + ".mp4"});
    std::filesystem::remove(r.Path);
  }
}

INSTANTIATE_TEST_SUITE_P(Unnamed, FileSinkTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(Hidden, FileSinkTest, ::testing::Values(false));

}  // namespace
}  // namespace pixreel
