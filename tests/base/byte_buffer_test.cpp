/*
 * Checks the buffer's single position, used by reads and writes alike, the separation of shared
 * storage once either side changes, and growth by many appends.
 */
#include <gtest/gtest.h>

#include "base/byte_buffer.h"

namespace pixreel {
namespace {

TEST(ByteBuffer, ReadsStopAtTheEndAndPositionMayPassIt) {
  TByteBuffer b;
  b.Write("hello", 5);
  EXPECT_EQ(b.Size(), 5);
  EXPECT_EQ(b.Position(), 5);
  char out[8] = {};
  // The write left the position at 5, the end, so a read finds nothing until the position is moved
  // back.
  EXPECT_EQ(b.Read(out, 8), 0u);
  b.SetPosition(3);
  EXPECT_EQ(b.Read(out, 8), 2u);
  EXPECT_EQ(std::string(out, 2), "lo");
  b.SetPosition(10);
  EXPECT_EQ(b.Read(out, 1), 0u);
  EXPECT_EQ(b.Position(), 10);
  b.Write("!", 1);  // a write past the end fills the gap with zeros
  EXPECT_EQ(b.Size(), 11);
  // The length 11 is 5 letters, 5 zeros and "!"; without it the expected string would end at its
  // first zero byte.
  EXPECT_EQ(b.ToString(), std::string("hello\0\0\0\0\0!", 11));
  b.SetPosition(0);
  b.Write("J", 1);
  EXPECT_EQ(b.ToString().substr(0, 5), "Jello");

  TByteBuffer copy;
  copy.LoadFrom(b);
  EXPECT_EQ(copy.ToString(), b.ToString());
  // The source stands at 1 after writing "J", so the copy takes the bytes but not the position.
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
  body.ShareFrom(raw);
  raw.Clear();  // clearing one leaves the other whole
  EXPECT_EQ(body.ToString(), "shared bytes");
  raw.Append("new", 3);
  EXPECT_EQ(raw.ToString(), "new");
  EXPECT_EQ(body.ToString(), "shared bytes");
  TByteBuffer copy;
  copy.ShareFrom(body);
  // The copy already shares the storage it now loads from; the append after it must still not
  // reach body.
  copy.LoadFrom(body);
  copy.Append("!", 1);
  EXPECT_EQ(body.ToString(), "shared bytes");
  EXPECT_EQ(copy.ToString(), "shared bytes!");
}

TEST(ByteBuffer, GrowsToLargeSizesKeepingEveryByte) {
  TByteBuffer b;
  std::string piece(4096, '\0');
  for (int i = 0; i < 1000; ++i) {
    // The cast keeps the low 8 bits, so block 300 is marked 44; the check below reduces its index
    // the same way.
    piece[0] = static_cast<char>(i);
    b.Append(piece.data(), piece.size());
  }
  ASSERT_EQ(b.Size(), 4096 * 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.Data()[i * 4096], static_cast<uint8_t>(i));
}

}  // namespace
}  // namespace pixreel
