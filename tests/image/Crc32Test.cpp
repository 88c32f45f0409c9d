/*
 * Pins Crc32 to the standard check value, to resuming from an earlier result, and to 0 for null
 * data.
 */
#include "image/Crc32.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Crc32, MatchesTheCommonCrc32AndChainsThroughTheStartValue) {
  const char* text = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  EXPECT_EQ(Crc32(bytes, 9, 0), 0xCBF43926u);
  EXPECT_EQ(Crc32(bytes + 4, 5, Crc32(bytes, 4, 0)), 0xCBF43926u);
  EXPECT_EQ(Crc32(bytes, 0, 0), 0u);
  EXPECT_EQ(Crc32(nullptr, 9, 0x1234), 0u);
}
