#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/VendorIdentity.h"
#include "platform/UsbDevice.h"
#include "sim/controller/SimCodeStorage.h"
#include "sim/controller/SimCommandUnit.h"
#include "sim/controller/SimControllerFamily.h"
#include "sim/controller/SimDescriptors.h"
#include "sim/controller/SimFaults.h"
#include "sim/controller/SimI2cTarget.h"

class CVirtualClock;
class ISimSpiFlash;
class CSimEeprom;
class CSimOtp;

// Which code the controller runs: its boot ROM (which can program the storage) or the
// vendor code loaded from storage into its code cache.
enum class SimCodeMode { kRom, kCache };

struct CSimControllerConfig {
  const CSimControllerFamily* family = &SimControllerFamilies()[0];
  CSimDescriptorConfig descriptors;  // its identity is the one presented by default
  // The identity the ROM code presents, when it differs from the vendor code's.
  std::optional<CSimUsbIdentity> romIdentity;
  uint16_t dataControlSize = 8;  // after power-on and every reset
  uint16_t maxDataControlSize = kMaxDataControlSize;
  bool vendorRequestsV1 = true;
  bool vendorRequestsV2 = true;
  std::array<uint8_t, 8> qualificationText = kQualificationText;
  // Bytes 24-31 of the status record. Unset: the qualification text when the controller
  // answers second-generation vendor requests (that is how a host recognises them), else
  // zeros. "MIPI IO" and a zero byte make the controller a MIPI bridge.
  std::optional<std::array<uint8_t, 8>> interfaceModeText;
  uint8_t codeVersionFormat = 1;   // high nibble of the running code's block
  bool codeInSecondBlock = false;  // the running code reports in the block at 72, not 64
  std::array<uint8_t, 7> codeVersion = {0x00, 0x00, 0x01, 0x00, 0x02, 0x18, 0x05};
  std::array<uint8_t, 2> romVersion = {0x01, 0x00};  // status record bytes 4-5
  uint32_t transferLatencyUs = 250;
  // After a reset command the device drops off the bus at once; the bus sees it leave after
  // the first delay and come back (as a new device) after the second.
  uint32_t leaveBusAfterResetUs = 50'000;
  uint32_t returnToBusAfterUs = 800'000;
  // Register values after power-on and every reset; everything else reads 0. By default
  // the link reports high speed (0xFA01 bit 0).
  std::map<uint16_t, uint8_t> registerDefaults = {{0xFA01, 0x01}};
  // How long the boot code waits for the storage to finish an instruction.
  uint32_t storageBusyTimeoutUs = 2'000'000;
};

// Told when the controller leaves and comes back to the bus (the simulated bus re-enumerates
// it).
class ISimBusListener {
 public:
  virtual ~ISimBusListener() = default;
  virtual void OnLeaveBus() = 0;
  virtual void OnReturnToBus() = 0;
};

// A camera controller answering at the control-transfer level: descriptors, the command
// protocol on its extension unit, both generations of vendor requests, its memory and
// registers, the status record with the two code blocks, ROM and cache mode, and the code
// storage behind it. Every answer is deterministic.
//
// Each enumeration of the device has a generation; a handle opened on an earlier one (before
// a reset or an unplug) fails every transfer with kSysDeviceNotConnected.
class CSimController final : private ISimCommandExecutor {
 public:
  static constexpr size_t kStatusRecordSize = 104;
  static constexpr uint32_t kMemorySize = 0x10000;
  static constexpr uint16_t kIdentificationAddress = 0xFE21;

  // The controller powers up as a real one does: it boots the code in storage when its tag
  // marks it valid (cache mode), else stays in its ROM code. A null clock means no time
  // passes (no latency, no write-in-progress).
  CSimController(CVirtualClock* clock, std::unique_ptr<ISimCodeStorage> storage,
                 CSimControllerConfig config = {});
  ~CSimController() override;
  CSimController(const CSimController&) = delete;
  CSimController& operator=(const CSimController&) = delete;

  // --- Transfers (used by the adapters) ---
  uint64_t Generation();
  bool IsOnBus();
  // A transfer that fails with kSysSemTimeout (an injected fault) takes its whole time-out.
  TransferResult ControlTransfer(uint64_t generation, bool viaCameraStack, uint8_t bmRequestType,
                                 uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data,
                                 uint16_t length, uint32_t timeoutMs);

  // --- Faults ---
  void InjectFault(CSimFault fault);
  void ClearFaults();
  // The next `count` transfers fail with ERROR_NOT_READY.
  void AnswerNotReady(uint32_t count);
  // The device vanishes from the bus: every later transfer fails with
  // kSysDeviceNotConnected until Plug().
  void Unplug();
  // Back on the bus as a new device (handles opened before stay dead).
  void Plug();
  // Cuts the power part-way through a storage write (in place of a cut armed before).
  void ArmPowerCut(CSimPowerCut cut);
  // The storage writes that reached the controller so far (the numbering of CSimPowerCut).
  uint32_t StorageWriteCount();
  // Told of each leave and return after the controller's lock is released.
  void SetBusListener(ISimBusListener* listener);
  // A device at this slave address on the controller's I2C bus; nullptr removes it.
  void AttachI2cTarget(uint8_t slave, ISimI2cTarget* target);
  // Called after every transfer with what it was and how it ended.
  void SetTransferObserver(std::function<void(const CSimTransfer&, const TransferResult&)> fn);
  void SetTransferLatencyUs(uint32_t us);
  // How long the device stays off the bus after its next resets (a camera that comes back
  // late).
  void SetReturnToBusAfterUs(uint32_t us);
  // Latency per transfer in place of the fixed value (empty function: back to it).
  void SetTransferLatency(std::function<uint32_t(const CSimTransfer&)> fn);

  // --- State, for tests and the station ---
  const CSimControllerConfig& Config() const { return m_config; }
  SimCodeMode CodeMode();
  // Switches the running code at once (no reset, no re-enumeration).
  void SetCodeMode(SimCodeMode mode);
  // How the vendor code finds the USB identity it presents in the stored image (the station
  // reads the image's configuration area); nullopt keeps the configured identity. Applied
  // at every boot into cache mode.
  void SetBootIdentity(std::function<std::optional<CSimUsbIdentity>(const ISimCodeStorage&)> fn);
  CSimUsbIdentity PresentedIdentity();
  ISimCodeStorage& Storage() { return *m_storage; }
  ISimSpiFlash* SpiFlash();
  uint8_t PeekMemory(uint16_t address);
  void PokeMemory(uint16_t address, std::span<const uint8_t> bytes);
  std::array<uint8_t, kStatusRecordSize> StatusRecord();
  uint16_t DataControlSize();
  uint8_t CommandStatus();
  uint64_t TransferCount();
  // True when the stored code carries its valid tag (what the boot code checks).
  bool StoredCodeIsValid();

 private:
  enum class PendingReset { kNone, kToRom, kBootStorage };
  using Handler = uint8_t (CSimController::*)(const CSimCommand&, std::vector<uint8_t>&);
  enum class Space { kNone, kMemory, kIMem, kPhy, kStorage, kStatusBlocks };
  struct CCommandRow {
    uint8_t cls;
    uint8_t opcode;
    uint16_t fixedLength;  // 0: any
    Space space;
    Handler handler;
  };
  static const CCommandRow kCommands[];

  uint8_t CheckCommand(const CSimCommand& cmd) override;
  uint8_t RunCommand(const CSimCommand& cmd, std::vector<uint8_t>& data) override;
  const CCommandRow* FindCommand(const CSimCommand& cmd) const;

  bool StandardRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                       uint8_t* data, uint16_t length, uint32_t& transferred);
  bool ClassRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                    uint8_t* data, uint16_t length);
  bool VendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                     uint8_t* data, uint16_t length);

  // Command handlers.
  uint8_t CmdReset(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdChangeDataControlSize(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdAcknowledge(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdReadMem(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdWriteMem(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdReadIMem(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdReadPhy(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdWritePhy(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdReadCode(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdGetDevStatus(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdDevQualify(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdNoStorage(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdNoSensor(const CSimCommand& cmd, std::vector<uint8_t>& data);
  // Long I2C transfers (SimI2cCommands.cpp).
  uint8_t CmdI2cLongRead(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdI2cLongWrite(const CSimCommand& cmd, std::vector<uint8_t>& data);
  ISimI2cTarget* I2cTarget(const CSimCommand& cmd);
  uint8_t CmdFeature(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdSfReadId(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdSfRead(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdSfWrite(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdSfReadSr(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdSfWriteSr(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdSfEraseChip(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdSfEraseSector(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdSfWriteTag(const CSimCommand& cmd, std::vector<uint8_t>& data);
  // EEPROM and MTP (SimStorageCommands.cpp).
  uint8_t CmdEepRead(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdEepWrite(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdMtpRead(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdMtpWrite(const CSimCommand& cmd, std::vector<uint8_t>& data);
  // The EEPROM when it takes this command's address width, else nullptr.
  CSimEeprom* Eeprom(const CSimCommand& cmd);
  bool WaitEepromReady(CSimEeprom& eeprom);
  // OTP (SimOtpCommands.cpp).
  uint8_t CmdOtpWrite(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdOtpRead(const CSimCommand& cmd, std::vector<uint8_t>& data);
  uint8_t CmdOtpReadProgramFailAdr(const CSimCommand& cmd, std::vector<uint8_t>& data);
  CSimOtp* Otp();
  bool OtpCodeIsValid();
  void OtpPowerOnRegisters();

  uint8_t ProgramFlash(ISimSpiFlash& flash, uint32_t address, std::span<const uint8_t> bytes);
  // One storage write as it begins: how many of its bytes reach the storage, and the cut
  // when the power fails in it.
  struct CStorageWrite {
    size_t reached = 0;
    std::optional<CSimPowerCut> cut;
  };
  CStorageWrite BeginStorageWrite(size_t length);
  // The end of a cut write: the cut hears of it, the camera leaves the bus and, when the power
  // comes back, boots from its storage. The write's status: the storage did not answer.
  uint8_t LosePowerLocked(const CStorageWrite& write, size_t length);
  void PowerOnLocked();
  // Waits (on the virtual clock) for the storage's running instruction; false on time-out.
  bool WaitStorageReady(ISimSpiFlash& flash);
  void WriteMemoryByte(uint16_t address, uint8_t value);
  void UpdateWriteProtectPin();
  void PowerOnRegisters();
  void PerformReset(PendingReset kind);
  void Boot(SimCodeMode mode);
  void LeaveBus(bool comeBack);
  void ReturnToBus();
  void UnplugLocked();
  void NotifyBus();
  std::array<uint8_t, 8> InterfaceModeText() const;

  std::recursive_mutex m_mutex;
  CVirtualClock* m_clock;
  std::unique_ptr<ISimCodeStorage> m_storage;
  CSimControllerConfig m_config;
  CSimCommandUnit m_unit;
  std::vector<uint8_t> m_memory;
  std::vector<uint8_t> m_imem;
  std::vector<uint8_t> m_phy;
  std::map<uint32_t, std::vector<uint8_t>> m_features;
  SimCodeMode m_mode = SimCodeMode::kRom;
  CSimUsbIdentity m_identity;
  std::function<std::optional<CSimUsbIdentity>(const ISimCodeStorage&)> m_bootIdentity;
  PendingReset m_pendingReset = PendingReset::kNone;
  uint64_t m_generation = 1;
  bool m_onBus = true;
  uint64_t m_busEvent = 0;  // pending leave/return event on the clock, 0 when none
  CSimFaultList m_faults;
  std::optional<CSimPowerCut> m_powerCut;
  uint32_t m_storageWrites = 0;
  ISimBusListener* m_busListener = nullptr;
  std::vector<bool> m_busNotices;  // leave (false) and return (true), not yet told
  std::map<uint8_t, ISimI2cTarget*> m_i2cTargets;
  std::function<void(const CSimTransfer&, const TransferResult&)> m_observer;
  std::function<uint32_t(const CSimTransfer&)> m_latency;
  uint64_t m_transferCount = 0;
};
