/*
 * Joins the OTP programming code to a simulated camera, so that tests can run real burns and look
 * at what they leave behind. One object plays the flow's context, its host and its command set:
 * commands go through the extension unit to the simulated controller, while posts, message boxes,
 * write parameters and trace lines are collected in public members. Tests may set faults on the
 * part before a burn and read its bytes directly afterwards. The status target, ini settings and
 * log mask belong to the whole process, so the constructor sets them and the destructor puts back
 * the mask, clears the ini and detaches the target.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/KvCamStorageCommands.h"
#include "memory/MemoryFlowContext.h"
#include "memory/otp/MpFlowOtp.h"
#include "memory/otp/OtpCommands.h"
#include "memory/otp/OtpHost.h"
#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "platform/DebugChannel.h"
#include "sim/VirtualClock.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimControllerFamily.h"
#include "sim/controller/SimOtp.h"
#include "sim/controller/SimUsbDevice.h"
#include "transport/ExtUnit.h"
#include "transport/KvCam.h"

// One simulated camera with a 16 KB OTP on the virtual clock, its OTP commands sent over the
// real extension-unit transport, and the handler's side of the OTP programming as a test
// station plays it: status messages and message boxes are recorded.
class COtpTestStation final : public IMemoryFlowContext, public IOtpHost, public IOtpCommands {
 public:
  explicit COtpTestStation(CSimOtpConfig otpConfig = {})
      : m_scopedClock(clock), m_lock(CreateInProcessCommandLock()) {
    auto part = std::make_unique<CSimOtp>(&clock, otpConfig);
    // Taken before the part moves into the controller, which owns it from then on.
    otp = part.get();
    CSimControllerConfig config;
    config.family = FindSimControllerFamily("VTX7324");
    controller = std::make_unique<CSimController>(&clock, std::move(part), config);
    controller->SetCodeMode(SimCodeMode::kRom);
    Open();
    SetStatusTarget(&m_status);
    SetErrorCode(0);
    ConfigIni() = CIniFile();
    // With every category on, Logged() can find any trace line; the earlier mask was already saved
    // by the initializer of m_categoryMask.
    LogSettings().categoryMask = 0xFFFFFFFF;
  }
  ~COtpTestStation() override {
    LogSettings().categoryMask = m_categoryMask;
    // The target is a member of this object, so it must be detached before the members are
    // destroyed.
    SetStatusTarget(nullptr);
    ConfigIni() = CIniFile();
  }
  bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }

  void Open() {
    // The transport refers to the device, so it goes first; replacing the device under it would
    // leave a dangling reference.
    m_ext.reset();
    m_device = std::make_unique<CSimUsbDevice>(*controller);
    m_device->ClaimInterface(0);
    m_ext = std::make_unique<CExtUnit>(*m_device, controller->Config().descriptors.extensionUnitId,
                                       0, m_lock.get());
  }
  // The supply comes back after a power loss: the camera is found again in its ROM code.
  void PowerBack() {
    // The order matters: the controller is plugged in and set to ROM code before Open() builds a
    // new device and transport on it.
    controller->Plug();
    controller->SetCodeMode(SimCodeMode::kRom);
    Open();
  }
  void SetRepairAlert(int value) {
    ConfigIni().WriteInt(kConfigSection, "OTP Repair Alert", value, true);
  }

  // Reads the simulated part directly instead of through the OTP commands, so a check does not
  // depend on the transport under test.
  std::vector<uint8_t> Bytes(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> bytes(length);
    otp->Peek(address, bytes);
    return bytes;
  }
  // A record is start address, length and flag, high bytes first: a 323-byte code section at 0
  // reads 0, 0, 0x01, 0x43, kVdFlagCode. An unwritten one reads as five zeros.
  std::vector<uint8_t> Record(uint32_t n) const { return Bytes(VdRecordAddress(n), 5); }
  std::vector<uint8_t> Entry(uint32_t k) const { return Bytes(EccEntryAddress(k), 4); }
  std::vector<std::vector<uint8_t>> InUseEntries() const {
    std::vector<std::vector<uint8_t>> entries;
    // Entries are numbered from 1, and the fourth byte holds the mark, so entries that are blank
    // or cleared are left out.
    for (uint32_t k = 1; k <= 16; ++k) {
      if (Entry(k)[3] == kEccInUse) entries.push_back(Entry(k));
    }
    return entries;
  }

  std::vector<uint64_t> Posted(uint32_t message) const {
    std::vector<uint64_t> values;
    for (auto [m, w] : posts) {
      if (m == message) values.push_back(w);
    }
    return values;
  }
  std::vector<uint64_t> Failures() const { return Posted(kMsgFail); }

  // --- IOtpCommands ---
  bool OTP_Write(uint32_t addr, std::span<const uint8_t> in, uint16_t writeParameter) override {
    // Noted before the command is sent, so a write that fails is listed too.
    writeParameters.push_back(writeParameter);
    return m_ext->OTP_Write(addr, uint32_t(in.size()), writeParameter, in.data()) == 0;
  }
  bool OTP_Read(uint32_t addr, std::span<uint8_t> out) override {
    return m_ext->OTP_Read(addr, uint32_t(out.size()), out.data()) == 0;
  }
  bool OTP_ReadProgramFailAdr(std::span<uint8_t, kFailureListSize> out) override {
    return m_ext->OTP_ReadProgramFailAdr(uint32_t(out.size()), out.data()) == 0;
  }
  bool ReadMem(uint32_t addr, std::span<uint8_t> out) override {
    return m_ext->ReadMem(addr, uint32_t(out.size()), out.data(), nullptr, nullptr) == 0;
  }
  bool ChangeDataControlSize(uint16_t size) override {
    uint16_t wanted = size;
    // Success is 1 here, not 0 as in the other commands, and the size comes back through the
    // pointer; a camera that settles on another size counts as a failure.
    return m_ext->ChangeDataControlSize(&wanted) == 1 && wanted == size;
  }

  // --- IOtpHost ---
  IOtpCommands& OtpCommands() override { return *this; }
  std::vector<uint8_t>& CopyBuffer() override { return copy; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  // --- IMemoryFlowContext ---
  IStorageCommands& Commands() override { return m_noStorage; }
  // Checks are counted only while stopAtCheck is not negative. With 2, the first two calls return
  // false and the third and later ones true; with 0, the first call already stops.
  bool IsStopRequested() override { return stopAtCheck >= 0 && m_checks++ >= stopAtCheck; }
  uint32_t OptionWord() override { return optionWord; }
  bool RestartOnNewCode() override {
    // Counted before the reset is tried, so failed restarts show as well.
    ++restarts;
    if (m_ext->ResetToRom() != 0) return false;
    GetClock().SleepMs(2000);
    if (!controller->IsOnBus()) return false;
    // The restarted camera gets a fresh device and transport, as after a power loss.
    Open();
    return true;
  }
  bool IsCacheMode() override { return controller->CodeMode() == SimCodeMode::kCache; }
  std::optional<std::span<uint8_t>> ReplaceReadBackBuffer(size_t size) override {
    // Zero-filled, so bytes of an earlier read cannot pass for new ones. Assigning may move the
    // storage, so spans handed out before must not be used afterwards.
    readBack.assign(size, 0);
    return std::span<uint8_t>(readBack);
  }
  std::span<uint8_t> ReadBackBuffer() override { return readBack; }
  uint32_t TagAddress() override { return 0; }
  std::string IcName() override { return "VTX7324"; }
  bool GpioFlag() override { return false; }
  bool ConfigAtStart() override { return true; }

  // Declared first because the part, the controller and the scoped clock use it; members are
  // destroyed in reverse order, so it outlives them.
  CVirtualClock clock{0};
  CSimOtp* otp = nullptr;
  std::unique_ptr<CSimController> controller;
  // Clear kOptionRestartOnNewCode before a download to look at the camera as the burn left it,
  // without a restart.
  uint32_t optionWord = kOptionRestartOnNewCode | kOptionWriteVerifyTag;
  std::vector<uint8_t> copy;
  std::vector<uint8_t> readBack;
  std::vector<std::string> messages;
  std::vector<uint16_t> writeParameters;
  // Message and first parameter in the order posted; the second parameter is dropped.
  std::vector<std::pair<uint32_t, uint64_t>> posts;
  int restarts = 0;
  std::string log;       // the trace lines written
  int stopAtCheck = -1;  // the stop request comes at this test of it (-1: never)

 private:
  class CRecorder final : public IStatusTarget {
   public:
    explicit CRecorder(COtpTestStation& s) : m_s(s) {}
    void PostStatus(uint32_t message, uint64_t wParam, int64_t) override {
      m_s.posts.emplace_back(message, wParam);
    }

   private:
    COtpTestStation& m_s;
  };

  CScopedClock m_scopedClock;
  std::unique_ptr<ICommandLock> m_lock;
  uint32_t m_categoryMask = LogSettings().categoryMask;
  CDebugChannelSubscription m_trace{[this](std::string_view text) { log.append(text); }};
  CRecorder m_status{*this};
  CKvCam m_noCamera;
  CKvCamStorageCommands m_noStorage{m_noCamera};
  int m_checks = 0;
  // Must stay above m_ext, so that the transport is destroyed before the device it refers to.
  std::unique_ptr<CSimUsbDevice> m_device;
  std::unique_ptr<CExtUnit> m_ext;
};

// A block of test data: a pattern without zero bytes, so that any eight programmed bytes in
// a row show.
inline std::vector<uint8_t> OtpTestData(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> data(size);
  // The remainder is 0 to 254, so adding 1 gives 1 to 255. With seed 5 and i = 7, 5 + 259 = 264
  // leaves 9 and gives 10. The shifted term moves the pattern on by one every 128 bytes.
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(1 + (seed + i * 37 + (i >> 7)) % 255);
  return data;
}

// Writes one block through the OTP layer as the download does: the copy buffer holds it.
inline int OtpWriteBlock(COtpTestStation& s, const std::vector<uint8_t>& data, int kind = 1,
                         uint32_t* resultCode = nullptr) {
  s.copy = data;
  // A new flow for each block, so nothing kept in the flow object carries over; what links two
  // blocks is the OTP and the station.
  CMpFlow_OTP otp(s, s);
  int result = otp.OTP_UpdateEx_Cmd2(kind, data.data(), uint32_t(data.size()));
  if (resultCode) *resultCode = otp.ResultCode();
  return result;
}
