/*
 * Checks the strict reading of 32-bit integers, decimal or hexadecimal, and the variant that falls
 * back to a default.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/int_reader.h"

namespace pixreel {
namespace {

struct IntCase {
  const char* text;
  std::optional<int32_t> value;
};

TEST(IntReader, ReadsTheWholeTextOrFails) {
  // Decimal values must fit the signed range, while hexadecimal ones may fill all 32 bits and are
  // taken as a bit pattern: "$FFFFFFFF" is -1, but "$100000000" needs a 33rd bit and fails.
  // Leading spaces are skipped; a leading tab or a trailing space fails.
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
  EXPECT_EQ(StrToIntDef("x", 80), 80);
  EXPECT_EQ(StrToIntDef("81", 80), 81);
}

}  // namespace
}  // namespace pixreel
