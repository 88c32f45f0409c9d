/*
 * Checks the text and address helpers for device information against fixed inputs, with no camera
 * or station involved. The block and firmware tests zero a status array, set a few bytes in it and
 * wrap it in a DevStatusRecord for the helpers to read; the other tests pass plain numbers. No
 * state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <utility>

#include "device/DevInfoFormat.h"

namespace {

using Status = std::array<uint8_t, kDevStatusSize>;

// Bytes not listed stay zero, because the array is value-initialized, so a case states just the
// bytes that matter. Indexes are not checked and must be below kDevStatusSize.
Status MakeStatus(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  Status status{};
  for (auto [at, value] : bytes) status[at] = value;
  return status;
}

struct BlockCase {
  const char* what;
  uint8_t byte64, byte72;
  uint32_t offset;
  uint8_t mode;
};

// The mode is the low nibble of the chosen block's byte: 0x12 at 72 gives mode 2. In the first row
// both bytes carry a mode (0x11 and 0x21), and the block at 64 wins. With 0x00 or 0x3B at 72 and
// no mode at 64, the result falls back to offset 64 with mode 0.
const BlockCase kBlockCases[] = {
    {"first block carries a mode", 0x11, 0x21, 64, 1}, {"second block empty", 0x10, 0x00, 64, 0},
    {"second block 0xB", 0x00, 0x3B, 64, 0},           {"second block active", 0x20, 0x11, 72, 1},
    {"second block in ROM", 0x00, 0x12, 72, 2},
};

TEST(DevInfoFormatTest, TheActiveCodeBlockGivesTheMode) {
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.what);
    const Status status = MakeStatus({{64, c.byte64}, {72, c.byte72}});
    const CActiveCodeBlock block = ActiveCodeBlock(DevStatusRecord(status));
    EXPECT_EQ(block.offset, c.offset);
    EXPECT_EQ(block.mode, c.mode);
  }
}

TEST(DevInfoFormatTest, FirmwareVersionTextsByFormat) {
  // Format 2 (first block).
  Status status =
      MakeStatus({{64, 0x21}, {76, 0x34}, {77, 0x12}, {78, 0x78}, {79, 0x56}, {72, 0x00}});
  // The high nibble of the block byte picks the format, here 2 from 0x21. Both words are
  // little-endian: 0x34, 0x12 at 76 reads as 1234, and 0x78, 0x56 at 78 as 5678.
  CFirmwareVersionTexts texts = FirmwareVersionTexts(DevStatusRecord(status));
  EXPECT_EQ(texts.first, "0x1234-5678");
  EXPECT_FALSE(texts.second);

  // Format 3: nibbles of 79, byte 78, words at 76, 82, 80.
  status = MakeStatus({{64, 0x31},
                       {79, 0xA7},
                       {78, 0x05},
                       {76, 0x34},
                       {77, 0x12},
                       {82, 0xCD},
                       {83, 0xAB},
                       {80, 0x01},
                       {81, 0x00}});
  // Byte 79, 0xA7, splits into the A before the dot and the 7 in front of byte 78's 05, giving
  // A.705.
  texts = FirmwareVersionTexts(DevStatusRecord(status));
  EXPECT_EQ(texts.first, "A.705.1234-ABCD.0001");
  EXPECT_FALSE(texts.second);

  // Plain format, second block: bytes 75, 78..79, 5, 4; the second text from 76..77.
  status = MakeStatus({{64, 0x00},
                       {72, 0x12},
                       {75, 0x9A},
                       {76, 0x11},
                       {77, 0x22},
                       {78, 0x33},
                       {79, 0x44},
                       {4, 0x01},
                       {5, 0x02}});
  texts = FirmwareVersionTexts(DevStatusRecord(status));
  EXPECT_EQ(texts.first, "0x9A-3344-0201");
  ASSERT_TRUE(texts.second);
  EXPECT_EQ(*texts.second, "0x9A-1122-3344");

  // Plain format, first block: bytes 67, 70..71, 68..69.
  status = MakeStatus({{64, 0x11},
                       {67, 0x05},
                       {68, 0xAA},
                       {69, 0xBB},
                       {70, 0xCC},
                       {71, 0xDD},
                       {4, 0x10},
                       {5, 0x20}});
  texts = FirmwareVersionTexts(DevStatusRecord(status));
  EXPECT_EQ(texts.first, "0x05-CCDD-2010");
  EXPECT_EQ(*texts.second, "0x05-AABB-CCDD");
}

TEST(DevInfoFormatTest, IdentityTextsAreUpperCaseFourDigits) {
  EXPECT_EQ(VidPidText(0x2e1a, 0x636a), "VID_2E1A&PID_636A");
  EXPECT_EQ(VidPidRevText(0x2e1a, 0x636a, 0x1), "VID_2E1A&PID_636A&REV_0001");
}

TEST(DevInfoFormatTest, MemoryPartUsbSpeedAndMarkerAddresses) {
  EXPECT_EQ(MemoryPartText(0, 0x10000), "SPI_SF_MX25L512");
  EXPECT_EQ(MemoryPartText(0, 0x20000), "SPI_SF_MLX128");
  EXPECT_EQ(MemoryPartText(0, 0), "SPI_SF_MLX128");
  EXPECT_EQ(MemoryPartText(2, 0), "I2C_EEP_CAT24C64");
  EXPECT_EQ(MemoryPartText(3, 0), "I2C_EEP_CAT24C64");
  EXPECT_EQ(MemoryPartText(4, 0), "MTP");
  EXPECT_EQ(MemoryPartText(6, 0), "OTP");
  EXPECT_EQ(MemoryPartText(5, 0), "N/A");
  EXPECT_EQ(MemoryPartText(1, 0), "N/A");

  EXPECT_EQ(UsbSpeedText(1, 0), "Usb Speed: Super Speed");
  EXPECT_EQ(UsbSpeedText(2, 1), "N/A");
  // These two inputs differ in bit 0 alone: 0x81 is High Speed, 0x80 Full Speed.
  EXPECT_EQ(UsbSpeedText(0, 0x81), "Usb Speed: High Speed");
  EXPECT_EQ(UsbSpeedText(0, 0x80), "Usb Speed: Full Speed");
  EXPECT_TRUE(ReportsUsbSpeed(10));
  EXPECT_TRUE(ReportsUsbSpeed(15));
  EXPECT_FALSE(ReportsUsbSpeed(12));

  EXPECT_EQ(ConfigMarkerAddresses(12), std::vector<uint32_t>{0xF03E});
  // 20 is the one value tried here with two addresses, 0x10000 apart; 3 has none and gives an
  // empty list.
  EXPECT_EQ(ConfigMarkerAddresses(20), (std::vector<uint32_t>{0xF03E, 0x1F03E}));
  EXPECT_EQ(ConfigMarkerAddresses(6), std::vector<uint32_t>{0xE03E});
  EXPECT_EQ(ConfigMarkerAddresses(10), std::vector<uint32_t>{0x1C03E});
  EXPECT_EQ(ConfigMarkerAddresses(15), std::vector<uint32_t>{0x1F03E});
  EXPECT_TRUE(ConfigMarkerAddresses(3).empty());
}

}  // namespace
