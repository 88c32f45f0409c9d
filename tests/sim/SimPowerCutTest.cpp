// Power that fails part-way through a storage write: what reaches each kind of storage, what
// the host sees, and how the camera comes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/VirtualClock.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimMtp.h"
#include "sim/controller/SimOtp.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimUsbDevice.h"
#include "sim/faults/SimFaultInjector.h"
#include "tests/sim/SimTestHost.h"

namespace {

constexpr uint32_t kAt = 0x100;
constexpr size_t kLength = 40;
constexpr uint8_t kByte = 0xA5;

struct CCase {
  const char* name;
  SimStorageKind kind;
  uint64_t draw;        // the cut write keeps draw % 41 of its 40 bytes
  size_t reached;       // worked out by hand
  uint8_t tornBits;     // OTP: the next byte keeps 0xA5 & tornBits
  bool powerComesBack;  // else unplugged
  bool tagged;          // the storage holds valid code before the burn
};

class CPowerCutCamera {
 public:
  explicit CPowerCutCamera(const CCase& c) : m_case(c) {
    const bool flash = c.kind == SimStorageKind::kSpiFlash;
    CSimControllerConfig config;
    config.family = FindSimControllerFamily(flash ? "VTX7372" : "VTX7357");
    std::unique_ptr<ISimCodeStorage> storage;
    switch (c.kind) {
      case SimStorageKind::kEeprom8:
      case SimStorageKind::kEeprom16: {
        CSimEepromConfig e;
        e.addressBytes = c.kind == SimStorageKind::kEeprom8 ? 1 : 2;
        e.size = e.addressBytes == 1 ? 2048 : 8192;
        e.pageSize = 64;  // each write of the test inside one page, as the station keeps it
        storage = std::make_unique<CSimEeprom>(&clock, e);
        break;
      }
      case SimStorageKind::kMtp:
        storage = std::make_unique<CSimMtp>(&clock);
        break;
      case SimStorageKind::kOtp:
        storage = std::make_unique<CSimOtp>(&clock);
        break;
      default:
        storage = std::make_unique<CSimSpiFlash>(&clock);
        break;
    }
    if (c.tagged) {
      const uint8_t flashTag[2] = {0x55, 0xAA}, byteTag[2] = {0x00, 0xA5};
      if (flash)
        storage->Poke(config.family->tagAddress, flashTag);
      else
        storage->Poke(0, byteTag);
    }
    camera = std::make_unique<CSimController>(&clock, std::move(storage), config);
    // The EEPROM's WP driven low through GPIO bit 5.
    const uint8_t enable = 0x20, low = 0x00;
    camera->PokeMemory(0xFEA0, std::span(&enable, 1));
    camera->PokeMemory(0xFEA6, std::span(&low, 1));
    device = std::make_unique<CSimUsbDevice>(*camera);
    host = std::make_unique<CSimTestHost>(*device);
  }

  // One write of kLength bytes at `address`, as the station sends it to this kind.
  uint32_t Write(uint32_t address) {
    std::vector<uint8_t> data(kLength, kByte);
    switch (m_case.kind) {
      case SimStorageKind::kEeprom8:
        return host->V2(0x40, 0x36, address, data);
      case SimStorageKind::kEeprom16:
        return host->V2(0x40, 0x38, address, data);
      case SimStorageKind::kMtp:
        return host->V2(0x40, 0x3A, address, data);
      case SimStorageKind::kOtp:
        return host->Write(kClassStorage, kOpOtpWrite, address, data);
      default:
        return host->V2(0x40, 0x2F, address, data);
    }
  }

  std::vector<uint8_t> Stored(uint32_t address, size_t length) {
    std::vector<uint8_t> bytes(length);
    camera->Storage().Peek(address, bytes);
    return bytes;
  }

  CVirtualClock clock{0};
  std::unique_ptr<CSimController> camera;
  std::unique_ptr<CSimUsbDevice> device;
  std::unique_ptr<CSimTestHost> host;

 private:
  CCase m_case;
};

// The write numbered 1 is cut: the write before it is whole, the cut one keeps its first
// bytes (an OTP's next byte some of its bits), the host finds the camera gone, and after the
// power comes back the camera boots from what it stores.
TEST(SimPowerCutTest, AWriteCutPartWayKeepsWhatReachedTheStorage) {
  const CCase cases[] = {
      {"flash", SimStorageKind::kSpiFlash, 17, 17, 0, true, true},
      {"flash nothing reached", SimStorageKind::kSpiFlash, 41, 0, 0, false, false},
      {"eeprom16", SimStorageKind::kEeprom16, 40, 40, 0, true, false},
      {"eeprom8", SimStorageKind::kEeprom8, 33 + 41, 33, 0, true, true},
      {"mtp", SimStorageKind::kMtp, 5, 5, 0, false, true},
      {"otp", SimStorageKind::kOtp, 17, 17, 0x0F, true, false},
      {"otp torn to nothing", SimStorageKind::kOtp, 3, 3, 0x00, false, false},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPowerCutCamera cam(c);
    const uint8_t erased = c.kind == SimStorageKind::kOtp ? 0x00 : 0xFF;
    size_t reached = 0, length = 0;
    CSimPowerCut cut;
    cut.write = 1;
    cut.draw = c.draw;
    cut.tornBits = c.tornBits;
    if (c.powerComesBack) cut.backAfterUs = 300'000;
    cut.fired = [&](size_t r, size_t l) { reached = r, length = l; };
    cam.camera->ArmPowerCut(cut);

    ASSERT_EQ(cam.Write(0x40), 0u);
    EXPECT_EQ(cam.Write(kAt), uint32_t(kSysDeviceNotConnected));
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(length, kLength);
    EXPECT_EQ(cam.camera->StorageWriteCount(), 2u);
    EXPECT_FALSE(cam.camera->IsOnBus());

    EXPECT_EQ(cam.Stored(0x40, kLength), std::vector<uint8_t>(kLength, kByte));
    std::vector<uint8_t> expected(kLength, erased);
    std::fill_n(expected.begin(), c.reached, kByte);
    if (c.kind == SimStorageKind::kOtp) expected[c.reached] = kByte & c.tornBits;
    EXPECT_EQ(cam.Stored(kAt, kLength), expected);

    cam.clock.AdvanceUs(10'000'000);
    EXPECT_EQ(cam.camera->IsOnBus(), c.powerComesBack);
    if (c.powerComesBack) {
      EXPECT_EQ(cam.camera->CodeMode(), c.tagged ? SimCodeMode::kCache : SimCodeMode::kRom);
    }
  }
}

// The injector draws the cut from the seed: the same seed cuts the same write at the same
// byte, and its plan says which write and how many bytes reached the storage.
TEST(SimPowerCutTest, TheInjectorCutsTheWriteTheSeedChose) {
  CSimFaultRates rates;
  rates.probability[size_t(SimFaultKind::kUnplugInWrite)] = 1.0;
  std::string plans[2];
  for (std::string& plan : plans) {
    CPowerCutCamera cam({"mtp", SimStorageKind::kMtp, 0, 0, 0, false, false});
    CSimFaultInjector injector(7, rates, 1000);
    injector.SetStorageWrites(4);
    injector.Arm(*cam.camera);
    for (uint32_t n = 0; n < 4 && cam.camera->IsOnBus(); ++n) cam.Write(kAt + n * 0x40);
    EXPECT_FALSE(cam.camera->IsOnBus());
    EXPECT_EQ(injector.Fired()[size_t(SimFaultKind::kUnplugInWrite)], 1u);
    plan = injector.Plan();
  }
  EXPECT_EQ(plans[0], plans[1]);
  EXPECT_NE(plans[0].find("unplug-in-write@"), std::string::npos) << plans[0];
  EXPECT_NE(plans[0].find(" cut "), std::string::npos) << plans[0];
  EXPECT_NE(plans[0].find("/40"), std::string::npos) << plans[0];
}

}  // namespace
