#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/StatusOutput.h"
#include "memory/MemoryFlowContext.h"
#include "memory/StorageCommands.h"
#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "sim/VirtualClock.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimControllerFamily.h"
#include "sim/controller/SimFaults.h"
#include "sim/controller/SimUsbDevice.h"
#include "transport/ExtUnit.h"
#include "transport/VendorRequestV2.h"

// The storage commands over the host transports of one opened simulated camera, picked as
// the camera layer picks them: the command transport (second-generation vendor requests) for
// everything but the 16-bit EEPROM and the data control size, which go over the extension
// unit; with `viaExtUnit` (flags bit 5) the memory, flash and 8-bit EEPROM commands too.
class CTransportCommands final : public IStorageCommands {
 public:
  CTransportCommands(CVendorCmdCommon& command, CExtUnitBase& extUnit, bool viaExtUnit)
      : m_command(command), m_ext(extUnit), m_viaExt(viaExtUnit) {}

  bool ReadMem(uint32_t a, std::span<uint8_t> o) override {
    return Pick().ReadMem(a, Len(o), o.data(), nullptr, nullptr) == 0;
  }
  bool WriteMem(uint32_t a, std::span<const uint8_t> i) override {
    return Pick().WriteMem(a, Len(i), i.data(), nullptr, nullptr) == 0;
  }
  bool ChangeDataControlSize(uint16_t size) override {
    uint16_t s = size;
    return m_ext.ChangeDataControlSize(&s) == 1;
  }
  bool SPI_SF_Read(uint32_t a, std::span<uint8_t> o) override {
    return Pick().SPI_SF_Read(a, Len(o), o.data(), 0, nullptr, nullptr) == 0;
  }
  bool SPI_SF_Write(uint32_t a, std::span<const uint8_t> i) override {
    return Pick().SPI_SF_Write(a, Len(i), i.data(), nullptr, nullptr) == 0;
  }
  bool SPI_SF_ReadSr(uint8_t& sr) override { return Pick().SPI_SF_ReadSr(&sr) == 0; }
  bool SPI_SF_WriteSr(uint8_t v) override { return Pick().SPI_SF_WriteSr(v) == 0; }
  bool SPI_SF_EraseChip(uint32_t t) override { return Pick().SPI_SF_EraseChip(t) == 0; }
  bool SPI_SF_EraseSector(uint32_t a) override { return Pick().SPI_SF_EraseSector(a, 4096) == 0; }
  bool SPI_SF_ReadID(std::span<uint8_t, 8> id) override {
    return Pick().SPI_SF_ReadID(id.data()) == 0;
  }
  bool I2C_EEP16_Read(uint32_t a, std::span<uint8_t> o) override {
    return m_ext.I2C_EEP16_Read(a, Len(o), o.data(), nullptr, nullptr) == 0;
  }
  bool I2C_EEP16_Write(uint32_t a, std::span<const uint8_t> i) override {
    return m_ext.I2C_EEP16_Write(a, Len(i), i.data(), nullptr, nullptr) == 0;
  }
  bool I2C_EEP16_WriteTag() override { return m_ext.I2C_EEP16_WriteTag() == 0; }
  bool I2C_EEP8_Read(uint32_t a, std::span<uint8_t> o) override {
    return Pick().I2C_EEP8_Read(a, Len(o), o.data(), nullptr, nullptr) == 0;
  }
  bool I2C_EEP8_Write(uint32_t a, std::span<const uint8_t> i) override {
    return Pick().I2C_EEP8_Write(a, Len(i), i.data(), nullptr, nullptr) == 0;
  }
  bool I2C_EEP8_Erase(uint32_t size) override { return Pick().I2C_EEP8_Erase(size) == 0; }
  bool I2C_EEP8_WriteTag() override { return Pick().I2C_EEP8_WriteTag() == 0; }
  bool MTP_Read(uint32_t a, std::span<uint8_t> o) override {
    return m_command.MTP_Read(a, Len(o), o.data(), 3, nullptr, nullptr) == 0;
  }
  bool MTP_Write(uint32_t a, std::span<const uint8_t> i) override {
    return m_command.MTP_Write(a, Len(i), i.data(), 3, nullptr, nullptr) == 0;
  }
  bool MTP_Erase(uint32_t size) override { return m_command.MTP_Erase(size) == 0; }
  bool MTP_WriteTag() override { return m_command.MTP_WriteTag() == 0; }

 private:
  template <typename S>
  static uint32_t Len(S s) {
    return uint32_t(s.size());
  }
  CVendorCmdCommon& Pick() { return m_viaExt ? m_ext : m_command; }

  CVendorCmdCommon& m_command;
  CExtUnitBase& m_ext;
  bool m_viaExt;
};

// Status messages as the dialog would receive them.
class CStatusRecorder final : public IStatusTarget {
 public:
  void PostStatus(uint32_t message, uint64_t wParam, int64_t) override {
    messages.emplace_back(message, wParam);
  }
  std::vector<uint32_t> Of(uint32_t message) const {
    std::vector<uint32_t> out;
    for (auto [m, w] : messages) {
      if (m == message) out.push_back(uint32_t(w));
    }
    return out;
  }
  std::vector<std::pair<uint32_t, uint64_t>> messages;
};

// The memory handler's settings and read-back buffer as a test station keeps them.
class CTestFlowContext : public IMemoryFlowContext {
 public:
  uint32_t OptionWord() override { return optionWord; }
  std::optional<std::span<uint8_t>> ReplaceReadBackBuffer(size_t size) override {
    readBack.assign(size, 0);
    return std::span<uint8_t>(readBack);
  }
  std::span<uint8_t> ReadBackBuffer() override { return readBack; }
  uint32_t TagAddress() override { return tagAddress; }
  std::string IcName() override { return icName; }
  bool GpioFlag() override { return gpioFlag; }
  bool ConfigAtStart() override { return configAtStart; }

  // The device status record shows the vendor code running in either of its mode nibbles.
  static bool ShowsCacheMode(const uint8_t (&record)[104]) {
    return (record[64] & 0x0F) == 1 || (record[72] & 0x0F) == 1;
  }

  uint32_t optionWord = kOptionRestartOnNewCode | kOptionBlankCheck | kOptionWriteVerifyTag;
  uint32_t tagAddress = 0;
  std::string icName;
  bool gpioFlag = false;
  bool configAtStart = false;
  std::vector<uint8_t> readBack;

 protected:
  // A simulated controller of `family`; the handler's side takes its name and tag address as
  // the catalogue gives them.
  CSimControllerConfig ConfigFor(const char* family) {
    CSimControllerConfig config;
    config.family = FindSimControllerFamily(family);
    icName = family;
    tagAddress = config.family->tagAddress;
    return config;
  }
};

// A fault on the transfers `match` picks: `count` failures after `skip` let through; with
// `unplug` the camera leaves the bus at the first.
inline CSimFault TestFault(std::function<bool(const CSimTransfer&)> match, uint32_t count,
                           uint32_t skip = 0, bool unplug = false) {
  CSimFault f;
  f.match = std::move(match);
  f.count = count;
  f.skip = skip;
  f.unplug = unplug;
  return f;
}

// A vendor request of one length.
inline std::function<bool(const CSimTransfer&)> VendorRequestOf(uint8_t bRequest, uint16_t length) {
  return [bRequest, length](const CSimTransfer& t) {
    return t.IsVendorRequest() && t.bRequest == bRequest && t.length == length;
  };
}

// One simulated camera on the virtual clock, opened with the real host transports, and the
// memory handler's side of the storage sequences as a test station plays it.
class CMemoryTestStation final : public CTestFlowContext {
 public:
  using StorageFactory = std::function<std::unique_ptr<ISimCodeStorage>(CVirtualClock*)>;

  CMemoryTestStation(const char* family, const StorageFactory& storage, bool viaExtUnit = false)
      : m_scopedClock(clock), m_lock(CreateInProcessCommandLock()), m_viaExtUnit(viaExtUnit) {
    controller = std::make_unique<CSimController>(&clock, storage(&clock), ConfigFor(family));
    // A camera on the station is in ROM mode when the storage sequences run.
    controller->SetCodeMode(SimCodeMode::kRom);
    Open();
    SetStatusTarget(&status);
  }
  ~CMemoryTestStation() override { SetStatusTarget(nullptr); }

  void Open() {
    m_commands.reset();
    m_ext.reset();
    m_v2.reset();
    m_device = std::make_unique<CSimUsbDevice>(*controller);
    m_device->ClaimInterface(0);
    m_ext = std::make_unique<CExtUnit>(*m_device, controller->Config().descriptors.extensionUnitId,
                                       0, m_lock.get());
    m_v2 = std::make_unique<CVendorRequestV2>(*m_device);
    m_commands = std::make_unique<CTransportCommands>(*m_v2, *m_ext, m_viaExtUnit);
  }

  std::vector<uint8_t> Stored(size_t size) {
    std::vector<uint8_t> bytes(size);
    controller->Storage().Peek(0, bytes);
    return bytes;
  }
  std::vector<uint32_t> Failures() const { return status.Of(kMsgFail); }
  bool Advanced() const { return !status.Of(kMsgAdvanceSerial).empty(); }
  void Inject(std::function<bool(const CSimTransfer&)> match, uint32_t count, uint32_t skip = 0,
              bool unplug = false) {
    controller->InjectFault(TestFault(std::move(match), count, skip, unplug));
  }
  // A sequence's answer and what it posted: 1 and nothing, or 0 and the one failure `code`.
  void ExpectEnded(int result, uint32_t code) const {
    EXPECT_EQ(result, code == 0 ? 1 : 0);
    EXPECT_EQ(Failures(), code == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{code});
  }

  // --- IMemoryFlowContext ---
  IStorageCommands& Commands() override { return *m_commands; }
  bool IsStopRequested() override {
    return stopNow || (stopAfterChecks >= 0 && m_checks++ >= stopAfterChecks);
  }
  // As the handler's restart: none once a stop is requested.
  bool RestartOnNewCode() override {
    ++restarts;
    if (stopNow) return false;
    if (m_v2->ResetToRom() != 0) return false;
    // The camera leaves the bus and comes back as a new device.
    GetClock().SleepMs(2000);
    if (!controller->IsOnBus()) return false;
    Open();
    return true;
  }
  bool IsCacheMode() override {
    uint8_t record[104] = {};
    if (m_v2->GetDevStatus(0, record, sizeof record) != 0) return false;
    return ShowsCacheMode(record);
  }

  CVirtualClock clock{0};
  std::unique_ptr<CSimController> controller;
  CStatusRecorder status;
  int stopAfterChecks = -1;          // the stop request comes at this test of it (-1: never)
  std::atomic<bool> stopNow{false};  // the stop request, from now on
  int restarts = 0;

 private:
  CScopedClock m_scopedClock;
  std::unique_ptr<ICommandLock> m_lock;
  bool m_viaExtUnit;
  int m_checks = 0;
  std::unique_ptr<CSimUsbDevice> m_device;
  std::unique_ptr<CExtUnit> m_ext;
  std::unique_ptr<CVendorRequestV2> m_v2;
  std::unique_ptr<CTransportCommands> m_commands;
};

// Runs a sequence on the image record's image, which must come back as it was: the tag held
// back during the write included.
inline int RunOnImage(std::vector<uint8_t>& image,
                      const std::function<int(std::span<uint8_t>)>& sequence) {
  const std::vector<uint8_t> before = image;
  const int result = sequence(image);
  EXPECT_EQ(image, before) << "the image record must come back as it was";
  return result;
}

// A test image: a pattern with the configuration header's signature 0xA5 at byte 1.
inline std::vector<uint8_t> TestImage(size_t size, uint8_t seed = 3) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = uint8_t(seed + i * 13 + (i >> 8));
  if (size > 1) image[1] = 0xA5;
  return image;
}
