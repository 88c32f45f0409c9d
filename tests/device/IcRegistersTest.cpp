/*
 * Checks how two identification bytes become register values, and which image chip numbers a
 * controller accepts. The register cases hand ReadIcRegisters a lambda that plays back scripted
 * answers and counts the calls, because some first answers lead to a second read. In the firmware
 * cases 0 means accepted and 41715 refused.
 */
#include "device/IcRegisters.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Bytes = std::array<uint8_t, 2>;

// One answer of the controller to the identification read: the bytes, or a failed read.
struct Answer {
  std::optional<Bytes> bytes;
};

struct RegisterCase {
  const char* what;
  std::vector<Answer> answers;
  CIcRegisters expected;
  // Two reads are expected where the first answer's second byte has the high nibble 4, one read
  // otherwise.
  size_t reads;
};

class IcRegisterRules : public testing::TestWithParam<RegisterCase> {};

TEST_P(IcRegisterRules, DecodeTheIdentificationBytes) {
  const RegisterCase& c = GetParam();
  size_t reads = 0;
  CIcRegisters regs = ReadIcRegisters([&](Bytes& bytes) {
    EXPECT_EQ(bytes, (Bytes{0xFF, 0xFF})) << "each read starts from 0xFF";
    // One read more than the row has answers makes at() throw, which fails the test.
    const Answer& answer = c.answers.at(reads++);
    if (!answer.bytes) {
      bytes = {0x12, 0x34};  // a failing reader may leave rubbish behind
      return false;
    }
    bytes = *answer.bytes;
    return true;
  });
  EXPECT_EQ(regs, c.expected) << c.what;
  EXPECT_EQ(reads, c.reads) << c.what;
}

// After one read both low nibbles are dropped: 0x1F, 0x3A gives 0x10, 0x30. After a second read
// the first byte stays whole: 0x02, 0x41 gives 0x02, 0x40. A failed read counts as 0xFF, 0xFF
// whatever the reader left behind, hence 0xF0, 0xF0 at first and 0xFF, 0xF0 at the second.
const RegisterCase kRegisterCases[] = {
    {"0x00/0x60 stands for (0xFF, 0xFF)", {{Bytes{0x00, 0x60}}}, {0xFF, 0xFF}, 1},
    {"high nibbles only", {{Bytes{0x1F, 0x3A}}}, {0x10, 0x30}, 1},
    {"0x0F/0x6F is not the 0x00/0x60 case", {{Bytes{0x0F, 0x6F}}}, {0x00, 0x60}, 1},
    {"0x00/0x45 then 0x00/0x45: the 7375D",
     {{Bytes{0x00, 0x45}}, {Bytes{0x00, 0x45}}},
     {0x00, 0x40},
     2},
    {"0x01/0x4x on the second read becomes the 7324's registers",
     {{Bytes{0x01, 0x47}}, {Bytes{0x01, 0x4C}}},
     {0x00, 0x50},
     2},
    {"second read keeps all of the first byte",
     {{Bytes{0x02, 0x40}}, {Bytes{0x02, 0x41}}},
     {0x02, 0x40},
     2},
    {"failed read gives (0xF0, 0xF0)", {{std::nullopt}}, {0xF0, 0xF0}, 1},
    {"failed second read matches no entry", {{Bytes{0x00, 0x40}}, {std::nullopt}}, {0xFF, 0xF0}, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, IcRegisterRules, testing::ValuesIn(kRegisterCases));

// A missing reader differs from a failing one, which gives 0xF0, 0xF0.
TEST(IcRegisterRules, NoDeviceGivesZero) {
  EXPECT_EQ(ReadIcRegisters(nullptr), (CIcRegisters{0, 0}));
}

TEST(FirmwareForController, EightAndNineShareImages) {
  struct {
    uint8_t image, chipInfo;
    bool fits;
  } const cases[] = {
      {12, 12, true},  {8, 9, true},   {9, 8, true},   {8, 8, true},    {9, 9, true},
      {12, 13, false}, {8, 10, false}, {10, 9, false}, {0, 255, false}, {255, 255, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChipInfoFits(c.image, c.chipInfo), c.fits)
        << int(c.image) << " on " << int(c.chipInfo);
    EXPECT_EQ(CheckFirmwareForController(c.image, c.chipInfo), c.fits ? 0u : 41715u);
  }
}

// A ChipInfo above 31 is carried in an image header as its low five bits.
TEST(FirmwareForController, AnImageHeaderCarriesTheLowFiveBitsOfALargeChipInfo) {
  // 255 and 0x77 have the low five bits 31 and 0x17, so those images fit. The image's own number
  // is not reduced: 0xFF is refused on 0x77 and on 31.
  struct {
    uint8_t image, chipInfo;
    bool fits;
  } const cases[] = {
      {31, 255, true},     {255, 255, true},  {12, 255, false}, {0x17, 0x77, true},
      {0xFF, 0x77, false}, {0xFF, 31, false}, {31, 31, true},   {0x0C, 0x2C, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckFirmwareForController(c.image, c.chipInfo), c.fits ? 0u : 41715u)
        << int(c.image) << " on " << int(c.chipInfo);
  }
}

}  // namespace
