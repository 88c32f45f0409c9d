#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "memory/EepromUpdate.h"
#include "memory/FlashUpdate.h"
#include "sim/controller/SimBootIdentity.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimSpiFlash.h"
#include "tests/memory/MemoryTestStation.h"

namespace {

struct Presented {
  uint16_t vid, pid, rev;
  std::string manufacturer;
};

Presented ReadPresented(CSimController& controller) {
  CSimUsbDevice device(controller);
  Presented p{};
  uint8_t d[18] = {};
  EXPECT_EQ(device.ControlTransfer(0x80, 6, 0x0100, 0, d, 18, 5000).error, 0u);
  p.vid = uint16_t(d[8] | d[9] << 8);
  p.pid = uint16_t(d[10] | d[11] << 8);
  p.rev = uint16_t(d[12] | d[13] << 8);
  uint8_t s[128] = {};
  auto r = device.ControlTransfer(0x80, 6, uint16_t(0x0300 | d[14]), 0x0409, s, 128, 5000);
  EXPECT_EQ(r.error, 0u);
  for (uint32_t i = 2; i + 1 < r.transferred && i < s[0]; i += 2) p.manufacturer += char(s[i]);
  return p;
}

// A sample image for the controller with the serial number inserted, as the download's
// pre-burn step leaves it (the insertion also puts the flash tag in place).
std::vector<uint8_t> BuildImage(const CSimControllerFamily& family, bool flash) {
  CImageLayout layout;
  layout.configAddress = flash ? family.configAddress : 0;
  layout.configSize = 0x200;
  layout.tagAddress = family.tagAddress;
  layout.chipInfo = family.chipInfo;
  CImageBuilder builder(layout, family.chipInfo);
  builder.StorageKind(flash ? 0x30 : 0x12)
      .ImageSize(layout.configAddress + 0x400)
      .VidPid(0x1BCF, 0x2C99, 0x0207)
      .String(1, "OLD");
  std::vector<uint8_t> image = builder.Build();
  EXPECT_TRUE(InsertSerialNumber(image, "SN0042", layout, CSnSettings{}));
  return image;
}

// After a burn the camera restarts on the new code, which presents the USB identity written
// in the image's configuration area: the manufacturer string read now is the serial burned.
TEST(BootIdentityTest, TheNewCodePresentsTheIdentityJustBurned) {
  for (bool flash : {true, false}) {
    SCOPED_TRACE(flash ? "flash" : "eeprom");
    const char* family = flash ? "VTX7387" : "VTX7357";
    CMemoryTestStation station(family, [flash](CVirtualClock* clock) {
      return flash ? std::unique_ptr<ISimCodeStorage>(std::make_unique<CSimSpiFlash>(clock))
                   : std::make_unique<CSimEeprom>(clock);
    });
    SimPresentStoredIdentity(*station.controller);
    std::vector<uint8_t> image = BuildImage(*station.controller->Config().family, flash);
    Presented before = ReadPresented(*station.controller);
    EXPECT_NE(before.manufacturer, "SN0042");

    int result = flash ? CMpFlow_Flash(station).FlashUpdate(image)
                       : CMpFlow_Eeprom(station).EepromUpdate(image);
    ASSERT_EQ(result, 1) << testing::PrintToString(station.Failures());
    ASSERT_EQ(station.controller->CodeMode(), SimCodeMode::kCache);
    Presented after = ReadPresented(*station.controller);
    EXPECT_EQ(after.vid, 0x1BCF);
    EXPECT_EQ(after.pid, 0x2C99);
    EXPECT_EQ(after.rev, 0x0207);
    EXPECT_EQ(after.manufacturer, "SN0042");
  }
}

}  // namespace
