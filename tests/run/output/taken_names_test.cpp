#include "app/run/output/taken_names.h"

#include <gtest/gtest.h>

#include <string>

namespace pixreel {
namespace {

TEST(TakenNamesTest, TellsTheNextClashOfEachNameUntilCleared) {
  TTakenNames taken;
  EXPECT_EQ(taken.FirstToTry("a.jpg"), 0);
  taken.Took("a.jpg", 0);
  taken.Took("b.jpg", 4);
  taken.Took("a.jpg", 1);
  EXPECT_EQ(taken.FirstToTry("a.jpg"), 2);
  EXPECT_EQ(taken.FirstToTry("b.jpg"), 5);
  EXPECT_EQ(taken.FirstToTry("sub/a.jpg"), 0);
  EXPECT_EQ(taken.Size(), 2u);
  taken.Clear();
  EXPECT_EQ(taken.FirstToTry("a.jpg"), 0);
  EXPECT_EQ(taken.FirstToTry("b.jpg"), 0);
  EXPECT_EQ(taken.Size(), 0u);
}

// However many names a run takes, only the ones used last are kept: a
// name used again stays, the oldest of the others goes.
TEST(TakenNamesTest, KeepsOnlyTheNamesUsedLast) {
  TTakenNames taken;
  taken.Took("kept.jpg", 0);
  taken.Took("old.jpg", 0);
  for (size_t i = 0; i < 3 * TTakenNames::kRemembered; ++i) {
    taken.Took("P" + std::to_string(i) + ".jpg", 0);
    if (i % 100 == 0) taken.Took("kept.jpg", static_cast<int>(i / 100) + 1);
    EXPECT_LE(taken.Size(), TTakenNames::kRemembered);
  }
  EXPECT_EQ(taken.Size(), TTakenNames::kRemembered);
  EXPECT_EQ(taken.FirstToTry("old.jpg"), 0);
  EXPECT_EQ(taken.FirstToTry("P0.jpg"), 0);
  EXPECT_EQ(taken.FirstToTry("kept.jpg"), static_cast<int>((3 * TTakenNames::kRemembered - 1) / 100) + 2);
  EXPECT_EQ(taken.FirstToTry("P" + std::to_string(3 * TTakenNames::kRemembered - 1) + ".jpg"), 1);
}

}  // namespace
}  // namespace pixreel
