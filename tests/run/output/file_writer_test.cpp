#include "app/run/output/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace pixreel {
namespace {

using test::Pattern;
using test::TempDir;

constexpr size_t kBlock = TFileWriter::kBlockSize;

const uint8_t* Bytes(const std::string& s, size_t at = 0) {
  return reinterpret_cast<const uint8_t*>(s.data() + at);
}

class FileWriterTest : public ::testing::Test {
 protected:
  int OpenFile(int Flags = O_RDWR | O_CREAT | O_TRUNC) {
    fd_ = ::open(path_.c_str(), Flags | O_CLOEXEC, 0644);
    return fd_;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  TempDir dir_;
  std::string path_ = dir_.Str() + "/file";
  int fd_ = -1;
  TFileWriter writer_;
};

// More blocks than the queue holds, so that the hand-over waits for the
// disk, in pieces that end inside, at and across the blocks' ends.
TEST_F(FileWriterTest, AppendedPiecesLandInOrderByteForByte) {
  const std::string body = Pattern(3 * TFileWriter::kBlocks * kBlock / 2 + 777);
  for (size_t piece : {size_t{4097}, kBlock - 1, kBlock, 3 * kBlock + 5}) {
    SCOPED_TRACE(piece);
    ASSERT_GE(OpenFile(), 0);
    // Bytes before the writer's start stay where they are.
    ASSERT_EQ(::write(fd_, "head", 4), 4);
    ASSERT_TRUE(writer_.Start(fd_));
    for (size_t at = 0; at < body.size(); at += piece)
      ASSERT_TRUE(writer_.Append(Bytes(body, at), std::min(piece, body.size() - at)));
    EXPECT_EQ(writer_.Finish(), 0);
    EXPECT_FALSE(writer_.Active());
    EXPECT_EQ(writer_.Written(), static_cast<int64_t>(body.size()));
    EXPECT_TRUE(test::ReadFile(path_) == "head" + body) << "the file differs";
    ::close(fd_);
    fd_ = -1;
  }
}

// Bytes received straight into the room, in reads of uneven sizes, mixed
// with bytes appended from elsewhere: blocks with too little room left go
// as they are, and the file has every byte once, in order.
TEST_F(FileWriterTest, BytesReceivedIntoTheRoomLandInOrder) {
  const std::string body = Pattern(3 * TFileWriter::kBlocks * kBlock + 999);
  ASSERT_GE(OpenFile(), 0);
  ASSERT_TRUE(writer_.Start(fd_));
  size_t at = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    const size_t want = std::min(body.size() - at, size_t{1000} + (i * 7919) % (kBlock - 1000));
    if (i % 5 == 4) {
      ASSERT_TRUE(writer_.Append(Bytes(body, at), want));
    } else {
      const std::span<uint8_t> room = writer_.Room(want);
      ASSERT_GE(room.size(), want);
      const size_t n = std::min(room.size(), want);
      std::memcpy(room.data(), body.data() + at, n);
      ASSERT_TRUE(writer_.Append(room.data(), n));
    }
    at += want;
  }
  EXPECT_EQ(writer_.Finish(), 0);
  EXPECT_TRUE(test::ReadFile(path_) == body) << "the file differs";
}

// Ranges of one file, as several connections fetch them, written in place
// in turns of uneven pieces; a piece that continues the last one shares
// its block.
TEST_F(FileWriterTest, PositionalPiecesOfSeveralRangesLandInPlace) {
  const std::string body = Pattern(4 * kBlock + 4321);
  const size_t ranges = 4;
  const size_t range = body.size() / ranges + 1;
  ASSERT_GE(OpenFile(), 0);
  ASSERT_TRUE(writer_.Start(fd_));
  std::vector<size_t> next(ranges);
  for (size_t r = 0; r < ranges; ++r) next[r] = r * range;
  for (bool more = true; more;) {
    more = false;
    for (size_t r = 0; r < ranges; ++r) {
      const size_t end = std::min(body.size(), (r + 1) * range);
      const size_t n = std::min(end - next[r], size_t{70000} + r * 33333);
      if (n == 0) continue;
      ASSERT_TRUE(writer_.WriteAt(static_cast<int64_t>(next[r]), Bytes(body, next[r]), n));
      next[r] += n;
      more = true;
    }
  }
  EXPECT_EQ(writer_.Finish(), 0);
  EXPECT_TRUE(test::ReadFile(path_) == body) << "the file differs";
  EXPECT_FALSE(writer_.WriteAt(0, Bytes(body), 1)) << "refused once finished";
}

// A write the file refuses: later hand-overs are refused, Finish tells the
// error, and the same writer starts afresh on another file.
TEST_F(FileWriterTest, FailedWriteRefusesTheRestAndFinishTellsIt) {
  dir_.Write("file", "x");
  struct Case {
    const char* path;
    int flags;
    int error;
  };
  const Case cases[] = {
      {"/dev/full", O_WRONLY, ENOSPC},
      {path_.c_str(), O_RDONLY, EBADF},
  };
  const std::string block = Pattern(kBlock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = ::open(c.path, c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writer_.Start(fd));
    // The failure shows at a later hand-over, once the thread has met it:
    // at the latest when a free block is waited for.
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) refused = !writer_.Append(Bytes(block), block.size());
    EXPECT_TRUE(refused);
    EXPECT_EQ(writer_.Finish(), c.error);
    EXPECT_EQ(writer_.Written(), 0);
    ::close(fd);
  }
  ASSERT_GE(OpenFile(), 0);
  ASSERT_TRUE(writer_.Start(fd_));
  ASSERT_TRUE(writer_.Append(Bytes(block), block.size()));
  EXPECT_EQ(writer_.Finish(), 0);
  EXPECT_TRUE(test::ReadFile(path_) == block) << "the file differs";
}

}  // namespace
}  // namespace pixreel
