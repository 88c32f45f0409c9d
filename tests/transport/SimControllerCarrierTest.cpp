// Every carrier against the simulated controller: what is written reads back equal, and a
// failing transfer is reported with its step text and the camera's status.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeUsbDevice.h"
#include "platform/Clock.h"
#include "sim/VirtualClock.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimUsbDevice.h"
#include "transport/ExtUnit.h"
#include "transport/ExtUnitSearch.h"
#include "transport/UsbRequests.h"
#include "transport/VendorRequestV1.h"
#include "transport/VendorRequestV2.h"

namespace {

constexpr uint8_t kUnit = 4;

// The added i >> 8 keeps blocks of 256 bytes apart. Without it the pattern would repeat, since 256
// * 13 is a multiple of 256; with it byte 256 is seed + 1, not seed, so a swapped or repeated
// block shows up.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return p;
}

// Holds a simulated controller, a USB device on top of it and three carriers sharing that device.
// Make builds the whole set and may be called again for another configuration.
class SimCarrier : public ::testing::Test {
 protected:
  SimCarrier() { Make({}); }
  void Make(CSimControllerConfig config) {
    // Taken down from the top: the carriers refer to the device, and the device to the controller,
    // so the users have to go first.
    v1.reset();
    v2.reset();
    unit.reset();
    device.reset();
    auto storage = std::make_unique<CSimSpiFlash>(&clock);
    controller = std::make_unique<CSimController>(&clock, std::move(storage), config);
    device = std::make_unique<CSimUsbDevice>(*controller);
    // ASSERT may stand only in a function that returns void, which is why this is not done in the
    // constructor. If it fails, the carriers stay null.
    ASSERT_EQ(device->ClaimInterface(0), 0u);
    unit = std::make_unique<CExtUnit>(*device, kUnit, 0, lock.get());
    v1 = std::make_unique<CVendorRequestV1>(*device, kUnit, 0, lock.get());
    v2 = std::make_unique<CVendorRequestV2>(*device);
  }
  // The carriers under test, by name.
  std::vector<std::pair<const char*, CVendorCmdCommon*>> Carriers() {
    // These are plain pointers into the fixture, so a list taken before another Make must not be
    // used after it.
    return {{"extension unit", unit.get()},
            {"vendor requests V1", v1.get()},
            {"vendor requests V2", v2.get()}};
  }

  CVirtualClock clock{0};
  CScopedClock scopedClock{clock};
  // Declared ahead of the carriers that keep a pointer to it, and so destroyed after them.
  std::unique_ptr<ICommandLock> lock = CreateInProcessCommandLock();
  std::unique_ptr<CSimController> controller;
  std::unique_ptr<CSimUsbDevice> device;
  std::unique_ptr<CExtUnit> unit;
  std::unique_ptr<CVendorRequestV1> v1;
  std::unique_ptr<CVendorRequestV2> v2;
};

TEST_F(SimCarrier, MemoryWrittenReadsBackEqual) {
  uint8_t seed = 1;
  for (auto [name, carrier] : Carriers()) {
    SCOPED_TRACE(name);
    // All carriers use the same address; a new seed each time makes sure that data left by the
    // previous one cannot pass for a good write.
    const std::vector<uint8_t> data = Pattern(1000, seed++);
    ASSERT_EQ(carrier->WriteMem(0x2000, 1000, data.data(), nullptr, nullptr), 0u);
    std::vector<uint8_t> back(1000);
    ASSERT_EQ(carrier->ReadMem(0x2000, 1000, back.data(), nullptr, nullptr), 0u);
    EXPECT_EQ(back, data);
  }
}

TEST_F(SimCarrier, LargerDataControlSizeCarriesTheSameBytes) {
  uint16_t size = 64;
  // Answers 1 for success, unlike the transfers below, which answer 0.
  ASSERT_EQ(unit->ChangeDataControlSize(&size), 1u);
  EXPECT_EQ(controller->DataControlSize(), 64);
  // 1000 is not a multiple of 64: after 15 full pieces, 960 bytes, a short one of 40 remains.
  const std::vector<uint8_t> data = Pattern(1000, 9);
  ASSERT_EQ(unit->WriteMem(0x3000, 1000, data.data(), nullptr, nullptr), 0u);
  std::vector<uint8_t> back(1000);
  ASSERT_EQ(unit->ReadMem(0x3000, 1000, back.data(), nullptr, nullptr), 0u);
  EXPECT_EQ(back, data);
}

TEST_F(SimCarrier, SpiFlashWrittenReadsBackEqual) {
  uint8_t seed = 40;
  uint32_t at = 0x4000;
  for (auto [name, carrier] : Carriers()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = Pattern(5000, seed++);
    // 5000 bytes reach into a second sector, so two of 4096 are erased. Flash programming can only
    // clear bits, so without the erase old contents would mix into the new.
    for (uint32_t s = at; s < at + 8192; s += 4096) {
      ASSERT_EQ(carrier->SPI_SF_EraseSector(s, 4096), 0u);
    }
    ASSERT_EQ(carrier->SPI_SF_Write(at, 5000, data.data(), nullptr, nullptr), 0u);
    std::vector<uint8_t> back(5000);
    ASSERT_EQ(carrier->SPI_SF_Read(at, 5000, back.data(), 0, nullptr, nullptr), 0u);
    EXPECT_EQ(back, data);
    // Steps 16 KB on, well past the 8 KB used, so each carrier works on flash that the others have
    // not touched.
    at += 0x4000;
  }
}

TEST_F(SimCarrier, QualificationAndStatusRecord) {
  EXPECT_EQ(unit->DevQualify(), 1u);
  std::vector<uint8_t> viaUnit(104), viaV2(104);
  ASSERT_EQ(unit->GetDevStatus(0, viaUnit.data(), 104), 0u);
  ASSERT_EQ(v2->GetDevStatus(0, viaV2.data(), 104), 0u);
  EXPECT_EQ(viaUnit, viaV2);
  const auto record = controller->StatusRecord();
  // Comparing vectors also compares their lengths, so this fails if the controller's record is not
  // 104 bytes long.
  EXPECT_EQ(viaUnit, std::vector<uint8_t>(record.begin(), record.end()));
  EXPECT_EQ(unit->IsMipiIoMode(), 1u);
}

TEST_F(SimCarrier, ExtensionUnitIsFoundInTheDescriptorsRead) {
  std::vector<uint8_t> config;
  ASSERT_EQ(ReadConfigurationDescriptor(*device, &config), 0u);
  int ir = -1;
  EXPECT_EQ(FindExtensionUnit(config, &ir, 0), kUnit);
  EXPECT_EQ(ir, 0);

  CSimControllerConfig firstGeneration;
  firstGeneration.descriptors.firstGenerationUnit = true;
  Make(firstGeneration);
  // Make has replaced the device, so the descriptors have to be read again. The usual search must
  // answer -1 for a first generation unit, and the search by vendor must find it.
  ASSERT_EQ(ReadConfigurationDescriptor(*device, &config), 0u);
  EXPECT_EQ(FindExtensionUnit(config, &ir, 0), -1);
  EXPECT_EQ(FindExtensionUnitByVendor(config), kUnit);
}

TEST_F(SimCarrier, FailingTransferIsReportedWithTheCamerasStatus) {
  CTraceRecorder trace;
  // Lets one data transfer pass and fails the next one, once. The 24-byte read moves 8 bytes at a
  // time, so the error comes at 0x1008, the second piece. System error 31 is 0x1F and returns as
  // 0x8007001F.
  controller->InjectFault({SimMatchDataControl(), 1, 1, kSysGenFailure, false});
  std::vector<uint8_t> buf(24);
  EXPECT_EQ(unit->ReadMem(0x1000, 24, buf.data(), nullptr, nullptr), 0x8007001Fu);
  ASSERT_FALSE(trace.lines.empty());
  const std::string expected = "ReadMem GetData 0x1008 error 8007001f, ";
  bool found = false;
  for (const std::string& line : trace.lines) {
    if (line.rfind(expected, 0) == 0) {
      found = true;
      // The rest of the line has to be the name of the status the carrier fetched after the
      // failure.
      EXPECT_EQ(line.substr(expected.size()), CExtUnitBase::CmdStatusName(unit->LastCmdStatus()));
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(trace.Has("GetData failed 31"));
  // The status was cleared: the next command runs normally.
  EXPECT_EQ(unit->ReadMem(0x1000, 24, buf.data(), nullptr, nullptr), 0u);

  controller->Unplug();
  // 0x48F is 1167, the system error for a device that is not connected, wrapped in the same way as
  // 31 above. Both carriers must give this code, each with its own trace text.
  EXPECT_EQ(unit->ResetToRom(), 0x8007048Fu);
  EXPECT_TRUE(trace.Has("ResetToRom SetCmdDevice not connected"));
  EXPECT_EQ(v2->ResetToRom(), 0x8007048Fu);
  EXPECT_TRUE(trace.Has("CVendorRequestV2 SendRequest failed: 8007048f"));
}

}  // namespace
