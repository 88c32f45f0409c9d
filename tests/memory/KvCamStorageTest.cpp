/*
 * Burns flash, both EEPROM types and MTP on a simulated camera, then checks the stored bytes and
 * the posted status messages. CKvCamStation is the context each sequence works against: its
 * commands pass through one CKvCam to the controller on the simulated bus, while a recorder set as
 * status target collects captions, progress and failures. The camera must be on the bus and the
 * environment set before opening, and `opened` must be true before a sequence starts.
 */
#include "memory/KvCamStorageCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memory/EepromUpdate.h"
#include "memory/FlashUpdate.h"
#include "memory/MemoryFlowContext.h"
#include "memory/MtpUpdate.h"
#include "platform/CommandLock.h"
#include "platform/DeviceMonitor.h"
#include "sim/VirtualClock.h"
#include "sim/bus/SimBus.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimControllerFamily.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimMtp.h"
#include "sim/controller/SimSpiFlash.h"
#include "tests/memory/MemoryTestStation.h"
#include "transport/KvCam.h"

namespace {

// One simulated camera on the simulated bus, reached through the camera layer's entry points
// as the station reaches it: the sequences' commands go where the camera layer sends them.
class CKvCamStation final : public CTestFlowContext {
 public:
  // The public members are declared ahead of the private ones, so `clock` and `cam` already exist
  // when m_scopedClock and m_commands are built from them.
  CKvCamStation(const char* family, std::unique_ptr<ISimCodeStorage> (*make)(CVirtualClock*),
                uint32_t flags)
      : m_scopedClock(clock), m_lock(CreateInProcessCommandLock()), m_commands(cam, flags) {
    controller = std::make_shared<CSimController>(&clock, make(&clock), ConfigFor(family));
    m_monitor = bus.CreateMonitor();
    bus.AddCamera(bus.AddHub("1-1"), 1, controller);
    CCamEnvironment environment;
    environment.enumerator = &bus.Enumerator();
    environment.monitor = m_monitor.get();
    environment.commandLock = m_lock.get();
    cam.KvCam_SetEnvironment(environment);
    int index = 0;
    opened = cam.KvCam_OpenByIndex(&index) != 0;
    SetStatusTarget(&status);
  }
  ~CKvCamStation() override {
    SetStatusTarget(nullptr);
    // The environment holds bare pointers to the monitor and the lock, which are destroyed before
    // `cam` because they are declared after it. Clearing it here leaves `cam` no dangling pointers
    // while it is torn down.
    cam.KvCam_SetEnvironment({});
  }

  IStorageCommands& Commands() override { return m_commands; }
  bool IsStopRequested() override { return false; }
  // Only an answer of 1 counts as a restart. The same `cam` is reopened, so m_commands needs no
  // rebuilding, unlike the transports of CMemoryTestStation.
  bool RestartOnNewCode() override {
    DevInst device = 0;
    return cam.KvCam_ResetToRomAndReopen(&device, 0, 5000) == 1;
  }
  // A failed status read counts as not running the new code. Otherwise the low nibble of byte 64
  // or 72 must be 1: 0x21 passes, 0x12 does not.
  bool IsCacheMode() override {
    uint8_t record[104] = {};
    if (cam.KvCam_GetDevStatus(record, 0) != 1) return false;
    return ShowsCacheMode(record);
  }

  CVirtualClock clock{0};
  CSimBus bus;
  std::shared_ptr<CSimController> controller;
  CStatusRecorder status;
  bool opened = false;
  CKvCam cam;

 private:
  CScopedClock m_scopedClock;
  std::unique_ptr<ICommandLock> m_lock;
  std::unique_ptr<IDeviceMonitor> m_monitor;
  CKvCamStorageCommands m_commands;
};

std::unique_ptr<ISimCodeStorage> Flash(CVirtualClock* clock) {
  return std::make_unique<CSimSpiFlash>(clock);
}
std::unique_ptr<ISimCodeStorage> Eeprom16(CVirtualClock* clock) {
  return std::make_unique<CSimEeprom>(clock);
}
std::unique_ptr<ISimCodeStorage> Eeprom8(CVirtualClock* clock) {
  CSimEepromConfig config;
  // One address byte spans 256 bytes, so 2048 bytes make eight such ranges; the 700-byte image
  // used below reaches into the third.
  config.size = 2048;
  config.addressBytes = 1;
  config.pageSize = 16;
  return std::make_unique<CSimEeprom>(clock, config);
}
std::unique_ptr<ISimCodeStorage> Mtp(CVirtualClock* clock) {
  return std::make_unique<CSimMtp>(clock);
}

enum class Sequence { kFlash, kEeprom16, kEeprom8, kMtp };

TEST(KvCamStorageTest, EveryStorageBurnsThroughTheCameraLayerAndComesBackOnItsCode) {
  struct Row {
    const char* name;
    Sequence sequence;
    std::unique_ptr<ISimCodeStorage> (*make)(CVirtualClock*);
    uint32_t flags;
    uint32_t extraOptions;
    std::vector<uint32_t> captions;  // in order
    uint32_t lastProgress;
  };
  // The flash holds an older image: what differs is erased sector by sector after the read.
  const std::vector<uint32_t> flash = {kCheckEmpty, kErasing, kCheckEmpty, kVerify,
                                       kResetToNewCode};
  const std::vector<uint32_t> eeprom16 = {kDownload, kVerify, kWriteTag, kResetToNewCode};
  const std::vector<uint32_t> eeprom8 = {kCheckEmpty, kDownload, kRead, kWriteTag, kResetToNewCode};
  // The MTP tag write has no caption of its own, so kResetToNewCode directly follows the
  // read-back.
  const std::vector<uint32_t> mtp = {kCheckEmpty, kDownload, kRead, kResetToNewCode};
  const Row rows[] = {
      {"flash", Sequence::kFlash, Flash, 0, 0, flash, 95},
      {"flash over the extension unit, 64-byte blocks", Sequence::kFlash, Flash, kKvCamFlagExtUnit,
       kOptionLargeTransfer, flash, 95},
      {"16-bit EEPROM", Sequence::kEeprom16, Eeprom16, 0, 0, eeprom16, 90},
      {"8-bit EEPROM", Sequence::kEeprom8, Eeprom8, 0, 0, eeprom8, 90},
      {"8-bit EEPROM over the extension unit", Sequence::kEeprom8, Eeprom8, kKvCamFlagExtUnit, 0,
       eeprom8, 90},
      {"MTP", Sequence::kMtp, Mtp, 0, 0, mtp, 90},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char* family = row.sequence == Sequence::kFlash ? "VTX7387" : "VTX7357";
    CKvCamStation s(family, row.make, row.flags);
    ASSERT_TRUE(s.opened);
    s.optionWord |= row.extraOptions;
    std::vector<uint8_t> image = TestImage(row.sequence == Sequence::kFlash ? 0x1800 : 700);
    // 0x1800 bytes fill one 4096-byte sector and half of the next. Seeds 3 and 9 make the old and
    // new images differ by 6 in all but the fixed bytes, so neither sector already holds what it
    // should; the pair closing the first sector is the same in both.
    if (row.sequence == Sequence::kFlash) {
      image[0x0FFE] = 0x55;
      image[0x0FFF] = 0xAA;
      std::vector<uint8_t> old = TestImage(image.size(), 9);
      old[0x0FFE] = 0x55;
      old[0x0FFF] = 0xAA;
      s.controller->Storage().Poke(0, old);
    }
    int result = 0;
    switch (row.sequence) {
      case Sequence::kFlash:
        result = CMpFlow_Flash(s).FlashUpdate(image);
        break;
      case Sequence::kEeprom16:
        result = CMpFlow_Eeprom(s).EepromUpdate(image);
        break;
      case Sequence::kEeprom8:
        result = CMpFlow_Eeprom(s).Eeprom8Update(image);
        break;
      case Sequence::kMtp:
        result = CMpFlow_MTP(s).MtpUpdate(image);
        break;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.status.Of(kMsgFail), std::vector<uint32_t>{});
    // Peek looks at the storage directly, so an error in the camera layer's reads cannot hide a
    // wrong write. `image` is compared as the update left it, so a tag held back during the write
    // must be back in place.
    std::vector<uint8_t> stored(image.size());
    s.controller->Storage().Peek(0, stored);
    EXPECT_EQ(stored, image);
    EXPECT_EQ(s.controller->CodeMode(), SimCodeMode::kCache);
    EXPECT_NE(s.cam.KvCam_GetDevInst(), 0u) << "the camera is current again after its restart";
    // The whole list is compared: a missing, repeated or reordered caption fails the row.
    EXPECT_EQ(s.status.Of(kMsgStatusText), row.captions);
    ASSERT_FALSE(s.status.Of(kMsgProgress).empty());
    EXPECT_EQ(s.status.Of(kMsgProgress).back(), row.lastProgress);
  }
}

// A camera pulled out during the data write: the camera layer reports every later command as
// failed, the update ends with the write's code, and the storage carries no tag.
TEST(KvCamStorageTest, ACameraUnpluggedMidWriteEndsTheUpdateWithoutATag) {
  for (Sequence sequence : {Sequence::kFlash, Sequence::kMtp}) {
    bool flash = sequence == Sequence::kFlash;
    SCOPED_TRACE(flash ? "flash" : "MTP");
    CKvCamStation s(flash ? "VTX7387" : "VTX7357", flash ? Flash : Mtp, 0);
    ASSERT_TRUE(s.opened);
    CSimFault unplug;
    uint8_t write = flash ? 0x2F : 0x3A;
    unplug.match = [write](const CSimTransfer& t) {
      return t.IsVendorRequest() && t.bRequest == write && t.length == 4096;
    };
    // The 0x3000-byte image makes three 4096-byte blocks. One is let through and the camera goes
    // at the second, which leaves the storage partly written.
    unplug.skip = 1;
    unplug.unplug = true;
    s.controller->InjectFault(unplug);
    std::vector<uint8_t> image = TestImage(0x3000);
    image[0x0FFE] = 0x55;
    image[0x0FFF] = 0xAA;
    int result = flash ? CMpFlow_Flash(s).FlashUpdate(image) : CMpFlow_MTP(s).MtpUpdate(image);
    EXPECT_EQ(result, 0);
    // Exactly one failure is expected: commands that fail after the unplug must not post codes of
    // their own.
    EXPECT_EQ(s.status.Of(kMsgFail),
              std::vector<uint32_t>{flash ? uint32_t(kUpdateFlashFail) : kUpdateMTPDataFail});
    EXPECT_FALSE(s.controller->StoredCodeIsValid());
  }
}

}  // namespace
