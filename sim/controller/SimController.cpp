/*
 * Models a camera controller behind USB control transfers: it answers descriptors, runs commands
 * on memory and code storage, and leaves and rejoins the bus on resets. ControlTransfer checks the
 * generation, applies an injected fault, dispatches by request type and then performs a reset the
 * command asked for. Extension unit and vendor requests share one command table and its checks.
 * Bus changes are queued under the lock and reported by NotifyBus after its release. Leaving and
 * returning both raise the generation, so older handles fail.
 */
#include "sim/controller/SimController.h"

#include <algorithm>
#include <cstring>

#include "platform/ExtensionUnitControl.h"
#include "sim/VirtualClock.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimMtp.h"
#include "sim/controller/SimVendorRequests.h"

namespace {

constexpr uint32_t kIMemSize = 256;

// GPIO registers that drive the flash's WP# input: output enable and output level of bit 0.
constexpr uint16_t kGpioWpEnable = 0xFEA0;
constexpr uint16_t kGpioWpLevel = 0xFEA6;
// The download-acceleration handshake: setting bits 1 and 2 starts it, bit 3 reports done.
constexpr uint16_t kAccelerateControl = 0xFF24;

// The tag the update writes last: 0x55, 0xAA at the family's tag address (flash), or 0xA5
// at address 1 (EEPROM and MTP).
constexpr uint8_t kFlashTag[2] = {0x55, 0xAA};
constexpr uint8_t kByteTag = 0xA5;

// Opcodes of these classes are accepted without a row in the table; CmdFeature then just remembers
// their values.
bool IsFeatureClass(uint8_t cls) {
  return cls == kClassSensor || cls == kClassVideo || cls == kClassProject || cls == kClassAudio;
}

// Only a bad address range keeps a status of its own; a busy part is reported as a hardware error.
uint8_t StorageStatus(SimStorageResult r) {
  switch (r) {
    case SimStorageResult::kOk:
      return kStsRetNoErr;
    case SimStorageResult::kOutOfRange:
      return kStsErrOutRange;
    case SimStorageResult::kBusy:
      return kStsHwErr;
  }
  return kStsHwErr;
}

}  // namespace

using C = CSimController;
// Each row gives class, opcode, exact length (0 leaves it to the handler), the address space
// CheckCommand tests, and the handler. Handlers such as CmdReadMem index their array without a
// test of their own, so a row with the wrong space would let them run past its end.
const CSimController::CCommandRow CSimController::kCommands[] = {
    {kClassSystem, kOpResetToUpdateFW, 0, Space::kNone, &C::CmdReset},
    {kClassSystem, kOpResetToNewCode, 0, Space::kNone, &C::CmdReset},
    {kClassSystem, kOpResetToRom, 0, Space::kNone, &C::CmdReset},
    {kClassSystem, kOpChangeDataControlSize, 0, Space::kNone, &C::CmdChangeDataControlSize},
    {kClassSystem, kOpLoadIQPatch, 0, Space::kNone, &C::CmdAcknowledge},
    {kClassSystem, kOpReadIMem, 0, Space::kIMem, &C::CmdReadIMem},
    {kClassSystem, kOpReadMem, 0, Space::kMemory, &C::CmdReadMem},
    {kClassSystem, kOpWriteMem, 0, Space::kMemory, &C::CmdWriteMem},
    {kClassSystem, kOpReadCode, 0, Space::kStorage, &C::CmdReadCode},
    {kClassSystem, kOpReadPhy, 0, Space::kPhy, &C::CmdReadPhy},
    {kClassSystem, kOpWritePhy, 0, Space::kPhy, &C::CmdWritePhy},
    // Eight bytes per command on the extension unit; a vendor request may read several
    // blocks at once.
    {kClassSystem, kOpGetDevStatus, 0, Space::kStatusBlocks, &C::CmdGetDevStatus},
    {kClassSystem, kOpDevQualify, 8, Space::kNone, &C::CmdDevQualify},
    // No parallel NOR flash and no sensor are modelled: the bus behind them never answers.
    // The long I2C transfers reach the targets attached to the I2C bus.
    {kClassSystem, kOpNorFlashErase, 0, Space::kNone, &C::CmdNoStorage},
    {kClassSystem, kOpNorFlashWriteTag, 0, Space::kNone, &C::CmdNoStorage},
    {kClassSystem, kOpNorFlashWrite, 0, Space::kNone, &C::CmdNoStorage},
    {kClassSystem, kOpNorFlashRead, 0, Space::kNone, &C::CmdNoStorage},
    {kClassSystem, kOpI2CReadReg, 0, Space::kNone, &C::CmdNoSensor},
    {kClassSystem, kOpI2CWriteReg, 0, Space::kNone, &C::CmdNoSensor},
    {kClassSystem, kOpI2CReadSlave, 0, Space::kNone, &C::CmdNoSensor},
    {kClassSystem, kOpI2CWriteSlave, 0, Space::kNone, &C::CmdNoSensor},
    {kClassSystem, kOpI2CRandomRead, 0, Space::kNone, &C::CmdNoSensor},
    {kClassSystem, kOpI2CRandomWrite, 0, Space::kNone, &C::CmdNoSensor},
    {kClassSystem, kOpI2CSuperRead, 0, Space::kNone, &C::CmdNoSensor},
    {kClassSystem, kOpI2CSuperWrite, 0, Space::kNone, &C::CmdNoSensor},
    {kClassSystem, kOpI2CLongRead, 0, Space::kNone, &C::CmdI2cLongRead},
    {kClassSystem, kOpI2CLongWrite, 0, Space::kNone, &C::CmdI2cLongWrite},
    {kClassSystem, kOpSetMode, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpGetMode, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpSetPowerMipi, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpFT2MIPISkewCheck, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpGetIRMode, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpGetIRResolution, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpMDIORead, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpMDIOWrite, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpMDIORead2, 0, Space::kNone, &C::CmdFeature},
    {kClassSystem, kOpMDIOWrite2, 0, Space::kNone, &C::CmdFeature},
    {kClassStorage, kOpSfReadId, 8, Space::kNone, &C::CmdSfReadId},
    {kClassStorage, kOpSfRead, 0, Space::kStorage, &C::CmdSfRead},
    {kClassStorage, kOpSfWrite, 0, Space::kStorage, &C::CmdSfWrite},
    {kClassStorage, kOpSfReadSr, 1, Space::kNone, &C::CmdSfReadSr},
    {kClassStorage, kOpSfWriteSr, 1, Space::kNone, &C::CmdSfWriteSr},
    {kClassStorage, kOpSfEraseChip, 0, Space::kNone, &C::CmdSfEraseChip},
    {kClassStorage, kOpSfEraseSector, 0, Space::kStorage, &C::CmdSfEraseSector},
    {kClassStorage, kOpSfWriteTag, 0, Space::kNone, &C::CmdSfWriteTag},
    // The EEPROM, MTP and OTP commands reach a part only where one is fitted.
    {kClassStorage, kOpEep8Read, 0, Space::kStorage, &C::CmdEepRead},
    {kClassStorage, kOpEep8Write, 0, Space::kStorage, &C::CmdEepWrite},
    {kClassStorage, kOpEep16Read, 0, Space::kStorage, &C::CmdEepRead},
    {kClassStorage, kOpEep16Write, 0, Space::kStorage, &C::CmdEepWrite},
    {kClassStorage, kOpSimMtpRead, 0, Space::kStorage, &C::CmdMtpRead},
    {kClassStorage, kOpSimMtpWrite, 0, Space::kStorage, &C::CmdMtpWrite},
    {kClassStorage, kOpOtpWrite, 0, Space::kNone, &C::CmdOtpWrite},
    {kClassStorage, kOpOtpWriteTest, 0, Space::kNone, &C::CmdNoStorage},
    {kClassStorage, kOpOtpRead, 0, Space::kNone, &C::CmdOtpRead},
    {kClassStorage, kOpOtpBlankCheck, 0, Space::kNone, &C::CmdNoStorage},
    {kClassStorage, kOpOtpTestDec, 0, Space::kNone, &C::CmdNoStorage},
    {kClassStorage, kOpOtpReadProgramFailAdr, 19, Space::kNone, &C::CmdOtpReadProgramFailAdr},
    {kClassStorage, kOpOtpAllBlankCheck, 0, Space::kNone, &C::CmdNoStorage},
};

// Starts as after power-up: a valid tag in storage boots the vendor code, otherwise the ROM runs.
// The clock may be null; delays are then skipped and a reset leaves and rejoins the bus at once.
CSimController::CSimController(CVirtualClock* clock, std::unique_ptr<ISimCodeStorage> storage,
                               CSimControllerConfig config)
    : m_clock(clock),
      m_storage(std::move(storage)),
      m_config(std::move(config)),
      m_unit(*this, m_config.dataControlSize),
      m_memory(kMemorySize, 0),
      m_imem(kIMemSize, 0),
      m_phy(kMemorySize, 0) {
  PowerOnRegisters();
  Boot(StoredCodeIsValid() ? SimCodeMode::kCache : SimCodeMode::kRom);
}

CSimController::~CSimController() {
  // The scheduled callback captures this, so it must not fire after the controller is gone.
  if (m_clock && m_busEvent) m_clock->Cancel(m_busEvent);
}

// ---------------------------------------------------------------------------------------
// Transfers

uint64_t CSimController::Generation() {
  std::lock_guard lock(m_mutex);
  return m_generation;
}

bool CSimController::IsOnBus() {
  std::lock_guard lock(m_mutex);
  return m_onBus;
}

TransferResult CSimController::ControlTransfer(uint64_t generation, bool viaCameraStack,
                                               uint8_t bmRequestType, uint8_t bRequest,
                                               uint16_t wValue, uint16_t wIndex, uint8_t* data,
                                               uint16_t length, uint32_t timeoutMs) {
  CSimTransfer t;
  t.bmRequestType = bmRequestType;
  t.bRequest = bRequest;
  t.wValue = wValue;
  t.wIndex = wIndex;
  t.length = length;
  t.viaCameraStack = viaCameraStack;
  // Decoded up front so that the latency function, the fault check and the observer can look at
  // the command instead of raw bytes.
  if (t.IsClassRequest() && bRequest == kUvcSetCur && t.Selector() == kSelectorCommand &&
      length == kCommandControlSize && data) {
    t.isCommandBlock = true;
    t.command = CSimCommand::Decode(std::span<const uint8_t, 8>(data, 8));
  }
  TransferResult result;
  uint32_t latencyUs;
  {
    std::lock_guard lock(m_mutex);
    ++m_transferCount;
    latencyUs = m_latency ? m_latency(t) : m_config.transferLatencyUs;
    std::optional<CSimFault> fault;
    // Comes before the fault check, so a transfer from an outdated handle is never matched against
    // the injected faults.
    if (generation != m_generation || !m_onBus) {
      result.error = kSysDeviceNotConnected;
    } else if ((fault = m_faults.Check(t)) && !fault->lie && !fault->alter) {
      // A fault that neither lies nor alters takes the place of the transfer: the request never
      // reaches the controller, and an unplug fault also takes the camera off the bus.
      result.error = fault->unplug ? uint32_t(kSysDeviceNotConnected) : fault->error;
      if (fault->unplug) UnplugLocked();
    } else if (fault && fault->lie) {
      // Success is reported for the full length although the controller never saw the request; the
      // caller's buffer is not touched.
      result = TransferResult{kSysOk, length};
    } else {
      const bool in = bmRequestType & 0x80;
      // An altered OUT transfer reaches the controller changed; the caller's bytes stay.
      std::vector<uint8_t> altered;
      uint8_t* bytes = data;
      if (fault && !in && data) {
        altered.assign(data, data + length);
        fault->alter(altered);
        bytes = altered.data();
      }
      // Stays false unless a handler accepts the request, so a data stage without a buffer or a
      // reserved request type ends as a stall. Bits 5 and 6 of bmRequestType choose between
      // standard, class and vendor.
      bool ok = false;
      uint32_t transferred = length;
      if (length > 0 && !bytes) {
        ok = false;
      } else if ((bmRequestType & 0x60) == 0x00) {
        ok = StandardRequest(bmRequestType, bRequest, wValue, wIndex, bytes, length, transferred);
      } else if ((bmRequestType & 0x60) == 0x20) {
        ok = ClassRequest(bmRequestType, bRequest, wValue, wIndex, bytes, length);
      } else if ((bmRequestType & 0x60) == 0x40) {
        ok = VendorRequest(bmRequestType, bRequest, wValue, wIndex, bytes, length);
      }
      // An IN answer is altered after the controller has produced it, and only within the bytes
      // transferred, so the controller's own state stays as it was.
      if (ok && fault && in && data) fault->alter(std::span<uint8_t>(data, transferred));
      // A refused request stalls, which the host sees as a failed transfer; one during which
      // the camera lost its power finds the device gone.
      result = ok ? TransferResult{kSysOk, transferred} : TransferResult{kSysGenFailure, 0};
      if (!m_onBus) result = TransferResult{kSysDeviceNotConnected, 0};
    }
    // A simulated timeout costs the caller's whole timeout: 500 ms moves the clock by 500000 us.
    if (result.error == kSysSemTimeout) latencyUs = timeoutMs * 1000;
    if (m_observer) m_observer(t, result);
    // Performed once the result is fixed and observed, so the request that asked for the reset
    // still succeeds and the next one with the same generation fails.
    if (m_pendingReset != PendingReset::kNone) {
      PendingReset kind = m_pendingReset;
      m_pendingReset = PendingReset::kNone;
      PerformReset(kind);
    }
  }
  // Both steps need the lock released: the listener may ask the controller questions, and
  // advancing the clock can run bus events that end in NotifyBus themselves.
  NotifyBus();
  if (m_clock && latencyUs) m_clock->AdvanceUs(latencyUs);
  return result;
}

bool CSimController::StandardRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                     uint16_t wIndex, uint8_t* data, uint16_t length,
                                     uint32_t& transferred) {
  auto answer = [&](const std::vector<uint8_t>& bytes) {
    // The answer is cut to what the host asked for and the real count reported: an 18-byte device
    // descriptor gives 8 bytes for a request of 8, and 18 for one of 255.
    transferred = std::min<uint32_t>(length, bytes.size());
    std::copy_n(bytes.begin(), transferred, data);
    return true;
  };
  CSimDescriptorConfig d = m_config.descriptors;
  // The identity chosen at boot replaces the configured one, so the descriptors follow the code
  // that is running.
  d.identity = m_identity;
  // Request type and request number form one key: 0x80 and 0x06 give 0x8006.
  switch (bmRequestType << 8 | bRequest) {
    case 0x8006: {  // GET_DESCRIPTOR
      uint8_t type = wValue >> 8;
      uint8_t index = wValue & 0xFF;
      if (type == 1 && index == 0) return answer(SimDeviceDescriptor(d));
      if (type == 2 && index == 0) return answer(SimConfigurationDescriptor(d));
      if (type == 3) {
        auto s = SimStringDescriptor(d, index, wIndex);
        return s && answer(*s);
      }
      return false;
    }
    case 0x8000:  // GET_STATUS
      return answer({0, 0});
    case 0x8008:  // GET_CONFIGURATION
      return answer({1});
    case 0x0009:  // SET_CONFIGURATION
      transferred = 0;
      return wValue <= 1;
    case 0x010B:  // SET_INTERFACE
      transferred = 0;
      if (wIndex == kSimVideoControlInterface) return wValue == 0;
      // Alternate setting 1 of interface 1 is there only when streaming is not bulk.
      return wIndex == 1 && (wValue == 0 || (wValue == 1 && !d.bulkStreaming));
    case 0x810A:  // GET_INTERFACE
      return answer({0});
    default:
      return false;
  }
}

bool CSimController::ClassRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                  uint16_t wIndex, uint8_t* data, uint16_t length) {
  bool toInterface = (bmRequestType & 0x1F) == 1;
  bool in = bmRequestType & 0x80;
  bool setRequest = bRequest == kUvcSetCur;
  // SET_CUR must go out and the other requests must come in; comparing the two flags catches both
  // mismatches, since they are equal exactly when the direction is wrong.
  if (!toInterface || in == setRequest || (wValue & 0xFF) != 0) return false;
  // The low byte of wIndex names the interface and the high byte the unit.
  if ((wIndex & 0xFF) != kSimVideoControlInterface ||
      (wIndex >> 8) != m_config.descriptors.extensionUnitId) {
    return false;
  }
  return m_unit.Request(bRequest, uint8_t(wValue >> 8), data, length);
}

bool CSimController::VendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                   uint16_t wIndex, uint8_t* data, uint16_t length) {
  CSimVendorRequestMapping m;
  if (m_config.vendorRequestsV2) {
    m = SimMapVendorRequestV2(bmRequestType, bRequest, wValue, wIndex, length);
  }
  // The V1 mapping is asked only about what is still unknown, so where both know a request V2
  // decides.
  if (m.kind == CSimVendorRequestMapping::kUnknown && m_config.vendorRequestsV1) {
    m = SimMapVendorRequestV1(bmRequestType, bRequest, wValue, wIndex, length);
  }
  if (m.kind == CSimVendorRequestMapping::kUnknown) return false;
  bool in = bmRequestType & 0x80;
  if (m.kind == CSimVendorRequestMapping::kAcknowledge) {
    if (in && length) std::memset(data, 0, length);
    return true;
  }
  const CSimCommand& cmd = m.command;
  SimDataPhase phase = cmd.Phase();
  // From here the command passes the same check and handlers as on the extension unit, but its
  // data moves in this one transfer. No phase is opened and the unit's status block is not
  // updated, so a refusal shows only as a stall.
  if (phase != SimDataPhase::kNone && in != (phase == SimDataPhase::kIn)) return false;
  if (CheckCommand(cmd) != kStsRetNoErr) return false;
  std::vector<uint8_t> buffer;
  if (phase == SimDataPhase::kIn) buffer.resize(cmd.length);
  if (phase == SimDataPhase::kOut) buffer.assign(data, data + length);
  if (RunCommand(cmd, buffer) != kStsRetNoErr) return false;
  if (phase == SimDataPhase::kIn) std::copy(buffer.begin(), buffer.end(), data);
  return true;
}

// ---------------------------------------------------------------------------------------
// Commands

const CSimController::CCommandRow* CSimController::FindCommand(const CSimCommand& cmd) const {
  for (const auto& row : kCommands) {
    if (row.cls == cmd.cls && row.opcode == cmd.opcode) return &row;
  }
  return nullptr;
}

// Must accept a command before RunCommand sees it, because the handlers rely on the length and
// range tests made here.
uint8_t CSimController::CheckCommand(const CSimCommand& cmd) {
  const CCommandRow* row = FindCommand(cmd);
  if (!row) {
    // An unknown opcode is fine in a feature class, a sub-command error in the system and storage
    // classes, and a command error in any other class.
    if (IsFeatureClass(cmd.cls)) return kStsRetNoErr;
    return cmd.cls == kClassSystem || cmd.cls == kClassStorage ? kStsUnknownSubCmd : kStsUnknownCmd;
  }
  if (row->fixedLength && cmd.length != row->fixedLength) return kStsErrLen;
  // Summed in 64 bits so that it cannot wrap: address 0xFFFF with length 2 ends at 0x10001, not at
  // 1.
  uint64_t end16 = uint64_t(cmd.address) + cmd.length;
  switch (row->space) {
    case Space::kNone:
      break;
    case Space::kMemory:
    case Space::kPhy:
      if (cmd.addressHigh != 0 || end16 > kMemorySize) return kStsErrOutRange;
      break;
    case Space::kIMem:
      if (cmd.addressHigh != 0 || end16 > kIMemSize) return kStsErrOutRange;
      break;
    case Space::kStorage:
      if (uint64_t(cmd.Address32()) + cmd.length > m_storage->Size()) return kStsErrOutRange;
      break;
    case Space::kStatusBlocks:
      // The address counts blocks of 8 bytes: address 8 with length 8 covers bytes 64 to 71 of the
      // record.
      if (cmd.address * 8u + cmd.length > kStatusRecordSize) return kStsErrOutRange;
      break;
  }
  return kStsRetNoErr;
}

// Expects data already sized to cmd.length when the phase goes to the host. A command without a
// row is a feature command, as CheckCommand lets no other kind through.
uint8_t CSimController::RunCommand(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  const CCommandRow* row = FindCommand(cmd);
  return row ? (this->*row->handler)(cmd, data) : CmdFeature(cmd, data);
}

uint8_t CSimController::CmdReset(const CSimCommand& cmd, std::vector<uint8_t>&) {
  // The reset happens once the request itself has completed.
  m_pendingReset =
      cmd.opcode == kOpResetToUpdateFW ? PendingReset::kToRom : PendingReset::kBootStorage;
  return kStsRetNoErr;
}

uint8_t CSimController::CmdChangeDataControlSize(const CSimCommand& cmd, std::vector<uint8_t>&) {
  // Zero is refused because a data phase moving 0 bytes per block would never finish. The new size
  // lasts until the registers are next reset.
  if (cmd.length == 0 || cmd.length > m_config.maxDataControlSize) return kStsErrLen;
  m_unit.SetDataControlSize(cmd.length);
  return kStsRetNoErr;
}

uint8_t CSimController::CmdAcknowledge(const CSimCommand&, std::vector<uint8_t>&) {
  return kStsRetNoErr;
}

uint8_t CSimController::CmdReadMem(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  std::copy_n(m_memory.begin() + cmd.address, data.size(), data.begin());
  return kStsRetNoErr;
}

uint8_t CSimController::CmdWriteMem(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  // Written byte by byte because some addresses react: the identification bytes refuse the write,
  // the acceleration register answers, and the GPIO registers move the write-protect pin.
  for (size_t i = 0; i < data.size(); ++i) WriteMemoryByte(uint16_t(cmd.address + i), data[i]);
  return kStsRetNoErr;
}

uint8_t CSimController::CmdReadIMem(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  std::copy_n(m_imem.begin() + cmd.address, data.size(), data.begin());
  return kStsRetNoErr;
}

uint8_t CSimController::CmdReadPhy(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  std::copy_n(m_phy.begin() + cmd.address, data.size(), data.begin());
  return kStsRetNoErr;
}

uint8_t CSimController::CmdWritePhy(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  std::copy(data.begin(), data.end(), m_phy.begin() + cmd.address);
  return kStsRetNoErr;
}

uint8_t CSimController::CmdReadCode(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  // A serial flash is read through its own instruction, after waiting for it to be idle; the other
  // parts are read directly with no delay.
  if (ISimSpiFlash* flash = SpiFlash()) {
    if (!WaitStorageReady(*flash)) return kStsHwErr;
    return StorageStatus(flash->Read(cmd.Address32(), data));
  }
  m_storage->Peek(cmd.Address32(), data);
  return kStsRetNoErr;
}

uint8_t CSimController::CmdGetDevStatus(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  // Built anew for each read, so it shows the code mode of the moment.
  auto record = StatusRecord();
  std::copy_n(record.begin() + cmd.address * 8, data.size(), data.begin());
  return kStsRetNoErr;
}

uint8_t CSimController::CmdDevQualify(const CSimCommand&, std::vector<uint8_t>& data) {
  // The eight bytes fit because the command's table row fixes its length at 8.
  std::copy(m_config.qualificationText.begin(), m_config.qualificationText.end(), data.begin());
  return kStsRetNoErr;
}

uint8_t CSimController::CmdNoStorage(const CSimCommand&, std::vector<uint8_t>&) {
  return kStsHwErr;
}

uint8_t CSimController::CmdNoSensor(const CSimCommand&, std::vector<uint8_t>&) { return kStsHwErr; }

// Remembers values without acting on them. Class 0x03, opcode 0x85 and address 0x0010 give the key
// 0x03050010, so the same opcode at another address is a separate setting.
uint8_t CSimController::CmdFeature(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  // A setting and its read-back share the opcode's low six bits.
  uint32_t key = uint32_t(cmd.cls) << 24 | uint32_t(cmd.opcode & 0x3F) << 16 | cmd.address;
  switch (cmd.Phase()) {
    case SimDataPhase::kIn: {
      auto it = m_features.find(key);
      // Zeros first: a setting never written reads as zeros, and one stored shorter than the
      // request is padded with them.
      std::fill(data.begin(), data.end(), 0);
      if (it != m_features.end()) {
        std::copy_n(it->second.begin(), std::min(data.size(), it->second.size()), data.begin());
      }
      break;
    }
    case SimDataPhase::kOut:
      m_features[key] = data;
      break;
    case SimDataPhase::kNone:
      break;
  }
  return kStsRetNoErr;
}

// Null when another kind of part is fitted, which the flash commands turn into a hardware error.
// Commands call this with the lock already held, so m_mutex has to be recursive.
ISimSpiFlash* CSimController::SpiFlash() {
  std::lock_guard lock(m_mutex);
  return dynamic_cast<ISimSpiFlash*>(m_storage.get());
}

// Lets the busy time pass on the clock. With a timeout of 5000 us, a part busy for 3000 us moves
// the clock by 3000 and is ready; one busy for 8000 us, or stuck for good, moves it by 5000 and
// fails.
bool CSimController::WaitStorageReady(ISimSpiFlash& flash) {
  uint64_t remaining = flash.BusyRemainingUs();
  if (remaining == 0) return true;
  bool ready = remaining <= m_config.storageBusyTimeoutUs;
  if (m_clock) m_clock->AdvanceUs(ready ? remaining : m_config.storageBusyTimeoutUs);
  // Asked again because without a clock no time has passed here and the part may still be busy.
  return ready && flash.BusyRemainingUs() == 0;
}

uint8_t CSimController::ProgramFlash(ISimSpiFlash& flash, uint32_t address,
                                     std::span<const uint8_t> bytes) {
  // The SPI engine programs page by page, waiting out each page before the next.
  const CStorageWrite write = BeginStorageWrite(bytes.size());
  const std::span<const uint8_t> reached = bytes.first(write.reached);
  uint8_t status = kStsRetNoErr;
  for (size_t done = 0; done < reached.size() && status == kStsRetNoErr;) {
    uint32_t at = uint32_t(address + done);
    // Stops at the page end, since the part would wrap to the start of the page: 40 bytes at 0xF0
    // with 256-byte pages go as 16 and then 24.
    size_t n = std::min<size_t>(reached.size() - done, flash.PageSize() - at % flash.PageSize());
    status = WaitStorageReady(flash) ? StorageStatus(flash.Program(at, reached.subspan(done, n)))
                                     : uint8_t(kStsHwErr);
    done += n;
  }
  // Looked at before the status, because with the power gone the outcome of the last page no
  // longer matters.
  if (write.cut) return LosePowerLocked(write, bytes.size());
  if (status != kStsRetNoErr) return status;
  // The last page is waited out too, so success means the part is idle again.
  return WaitStorageReady(flash) ? kStsRetNoErr : kStsHwErr;
}

uint8_t CSimController::CmdSfReadId(const CSimCommand&, std::vector<uint8_t>& data) {
  ISimSpiFlash* flash = SpiFlash();
  if (!flash) return kStsHwErr;
  // The table row fixes the length at 8, which this fixed-size span depends on.
  flash->ReadId(std::span<uint8_t, 8>(data.data(), 8));
  return kStsRetNoErr;
}

uint8_t CSimController::CmdSfRead(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  ISimSpiFlash* flash = SpiFlash();
  if (!flash || !WaitStorageReady(*flash)) return kStsHwErr;
  return StorageStatus(flash->Read(cmd.Address32(), data));
}

uint8_t CSimController::CmdSfWrite(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  ISimSpiFlash* flash = SpiFlash();
  if (!flash) return kStsHwErr;
  return ProgramFlash(*flash, cmd.Address32(), data);
}

uint8_t CSimController::CmdSfReadSr(const CSimCommand&, std::vector<uint8_t>& data) {
  ISimSpiFlash* flash = SpiFlash();
  if (!flash) return kStsHwErr;
  // Read as it is: the host polls write-in-progress itself.
  data[0] = flash->ReadStatus();
  return kStsRetNoErr;
}

uint8_t CSimController::CmdSfWriteSr(const CSimCommand&, std::vector<uint8_t>& data) {
  ISimSpiFlash* flash = SpiFlash();
  if (!flash || !WaitStorageReady(*flash)) return kStsHwErr;
  return StorageStatus(flash->WriteStatus(data[0]));
}

uint8_t CSimController::CmdSfEraseChip(const CSimCommand&, std::vector<uint8_t>&) {
  ISimSpiFlash* flash = SpiFlash();
  if (!flash || !WaitStorageReady(*flash)) return kStsHwErr;
  uint8_t status = StorageStatus(flash->EraseChip());
  if (status != kStsRetNoErr) return status;
  // Success means the erase has ended, not that the cells are blank: a protected part ignores the
  // instruction and still ends up idle.
  return WaitStorageReady(*flash) ? kStsRetNoErr : kStsHwErr;
}

uint8_t CSimController::CmdSfEraseSector(const CSimCommand& cmd, std::vector<uint8_t>&) {
  ISimSpiFlash* flash = SpiFlash();
  if (!flash || !WaitStorageReady(*flash)) return kStsHwErr;
  uint8_t status = StorageStatus(flash->EraseSector(cmd.Address32()));
  if (status != kStsRetNoErr) return status;
  return WaitStorageReady(*flash) ? kStsRetNoErr : kStsHwErr;
}

// Writes the two bytes StoredCodeIsValid looks for, so from the next reset that boots from storage
// the image counts as valid. They go through ProgramFlash and so count as a storage write that a
// power cut can hit.
uint8_t CSimController::CmdSfWriteTag(const CSimCommand&, std::vector<uint8_t>&) {
  ISimSpiFlash* flash = SpiFlash();
  if (!flash) return kStsHwErr;
  if (m_config.family->tagAddress + 2 > flash->Size()) return kStsErrOutRange;
  return ProgramFlash(*flash, m_config.family->tagAddress, kFlashTag);
}

// ---------------------------------------------------------------------------------------
// Memory, registers and the status record

void CSimController::WriteMemoryByte(uint16_t address, uint8_t value) {
  // The identification bytes are read-only silicon.
  if (address == kIdentificationAddress || address == kIdentificationAddress + 1) return;
  m_memory[address] = value;
  // The handshake completes at once: writing 0x06 reads back as 0x0E.
  if (address == kAccelerateControl && (value & 0x06) == 0x06) m_memory[address] |= 0x08;
  UpdateWriteProtectPin();
}

// Works the pin out from the registers each time instead of tracking it, so it has to run after
// every change to m_memory. On a serial flash the pin is asserted only when the output is enabled
// and its level bit is 0.
void CSimController::UpdateWriteProtectPin() {
  if (ISimSpiFlash* flash = dynamic_cast<ISimSpiFlash*>(m_storage.get())) {
    // An undriven pin is pulled up: not asserted.
    flash->SetWriteProtectPin((m_memory[kGpioWpEnable] & 1) && !(m_memory[kGpioWpLevel] & 1));
  } else if (auto* eeprom = dynamic_cast<CSimEeprom*>(m_storage.get())) {
    eeprom->SetWriteProtectPin(
        SimEepromWriteProtected(*m_config.family, eeprom->WpGpio(), m_memory));
  }
}

// Clears everything a power loss would, including remembered features and an open data phase. The
// code storage keeps its bytes.
void CSimController::PowerOnRegisters() {
  std::fill(m_memory.begin(), m_memory.end(), 0);
  std::fill(m_imem.begin(), m_imem.end(), 0);
  std::fill(m_phy.begin(), m_phy.end(), 0);
  m_features.clear();
  for (const auto& [address, value] : m_config.registerDefaults) m_memory[address] = value;
  // Written after the defaults, so a default for these addresses cannot change which chip the host
  // identifies.
  m_memory[kIdentificationAddress] = m_config.family->idByte0;
  m_memory[kIdentificationAddress + 1] = m_config.family->idByte1;
  OtpPowerOnRegisters();
  m_unit.Reset(m_config.dataControlSize);
  UpdateWriteProtectPin();
}

// An explicitly configured text wins, then the qualification text where V2 requests are on;
// otherwise the field is eight zeros.
std::array<uint8_t, 8> CSimController::InterfaceModeText() const {
  if (m_config.interfaceModeText) return *m_config.interfaceModeText;
  if (m_config.vendorRequestsV2) return m_config.qualificationText;
  return {};
}

std::array<uint8_t, CSimController::kStatusRecordSize> CSimController::StatusRecord() {
  std::lock_guard lock(m_mutex);
  std::array<uint8_t, kStatusRecordSize> r{};
  r[4] = m_config.romVersion[0];
  r[5] = m_config.romVersion[1];
  // Only the high nibble of the second byte counts: 0x23 and 0x5A give 0x5023, stored low byte
  // first as 0x23, 0x50.
  uint16_t id = uint16_t((m_config.family->idByte1 >> 4) << 12 | m_config.family->idByte0);
  r[6] = uint8_t(id);
  r[7] = uint8_t(id >> 8);
  auto mode = InterfaceModeText();
  std::copy(mode.begin(), mode.end(), r.begin() + 24);
  // Two code blocks at 64 and 72. In ROM mode both are empty, so the first reads as active
  // with mode 0; the running vendor code reads as mode 1 in the block it reports in.
  if (m_mode == SimCodeMode::kCache) {
    size_t block = m_config.codeInSecondBlock ? 72 : 64;
    // The format goes in the high nibble and mode 1 in the low one, so format 2 gives 0x21. The
    // version follows from the next byte.
    r[block] = uint8_t(m_config.codeVersionFormat << 4 | 1);
    std::copy(m_config.codeVersion.begin(), m_config.codeVersion.end(), r.begin() + block + 1);
  }
  return r;
}

// Decides between vendor code and ROM. It uses Peek, so a busy or protected part does not affect
// the answer.
bool CSimController::StoredCodeIsValid() {
  std::lock_guard lock(m_mutex);
  switch (m_storage->Kind()) {
    case SimStorageKind::kSpiFlash:
    case SimStorageKind::kNorFlash: {
      uint32_t at = m_config.family->tagAddress;
      // A family with tag address 0 never counts as holding valid code here, and the size test
      // keeps both tag bytes inside the part.
      if (at == 0 || at + 2 > m_storage->Size()) return false;
      uint8_t tag[2];
      m_storage->Peek(at, tag);
      return tag[0] == kFlashTag[0] && tag[1] == kFlashTag[1];
    }
    case SimStorageKind::kEeprom8:
    case SimStorageKind::kEeprom16:
    case SimStorageKind::kMtp: {
      uint8_t signature[2];
      m_storage->Peek(0, signature);
      return signature[1] == kByteTag;
    }
    case SimStorageKind::kOtp:
      return OtpCodeIsValid();
  }
  return false;
}

uint8_t CSimController::PeekMemory(uint16_t address) {
  std::lock_guard lock(m_mutex);
  return m_memory[address];
}

// Bypasses WriteMemoryByte, so the identification bytes can be changed and the acceleration
// register does not react. Bytes past the end of memory are dropped.
void CSimController::PokeMemory(uint16_t address, std::span<const uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  for (size_t i = 0; i < bytes.size() && address + i < kMemorySize; ++i) {
    m_memory[address + i] = bytes[i];
  }
  UpdateWriteProtectPin();
}

SimCodeMode CSimController::CodeMode() {
  std::lock_guard lock(m_mutex);
  return m_mode;
}

// Takes the mode as given without looking at the storage; the registers and the bus connection
// stay as they are.
void CSimController::SetCodeMode(SimCodeMode mode) {
  std::lock_guard lock(m_mutex);
  Boot(mode);
}

// Sets just the mode and the identity. The configured identity is the starting point; ROM mode may
// replace it with its own, and vendor code with the one read from storage. When the hook finds
// none, the configured one stays.
void CSimController::Boot(SimCodeMode mode) {
  m_mode = mode;
  m_identity = m_config.descriptors.identity;
  if (mode == SimCodeMode::kRom && m_config.romIdentity) m_identity = *m_config.romIdentity;
  if (mode == SimCodeMode::kCache && m_bootIdentity) {
    if (auto stored = m_bootIdentity(*m_storage)) m_identity = *stored;
  }
}

void CSimController::SetBootIdentity(
    std::function<std::optional<CSimUsbIdentity>(const ISimCodeStorage&)> fn) {
  std::lock_guard lock(m_mutex);
  m_bootIdentity = std::move(fn);
  // Boots again in the same mode so that the new hook shows at once, without a reset.
  Boot(m_mode);
}

CSimUsbIdentity CSimController::PresentedIdentity() {
  std::lock_guard lock(m_mutex);
  return m_identity;
}

uint16_t CSimController::DataControlSize() {
  std::lock_guard lock(m_mutex);
  return m_unit.DataControlSize();
}

uint8_t CSimController::CommandStatus() {
  std::lock_guard lock(m_mutex);
  return m_unit.Status();
}

uint64_t CSimController::TransferCount() {
  std::lock_guard lock(m_mutex);
  return m_transferCount;
}

// ---------------------------------------------------------------------------------------
// Resets, the bus and faults

void CSimController::PerformReset(PendingReset kind) {
  PowerOnRegisters();
  // A reset to ROM ignores a valid image, and a reset to storage falls back to ROM when the tag is
  // missing, as after an erase.
  Boot(kind == PendingReset::kBootStorage && StoredCodeIsValid() ? SimCodeMode::kCache
                                                                 : SimCodeMode::kRom);
  LeaveBus(true);
}

// Transfers fail from this moment, while the listener hears of the leaving only after the
// configured delay. Call it with the lock held.
void CSimController::LeaveBus(bool comeBack) {
  // m_busEvent names the one pending bus event, so an earlier one is cancelled before another
  // takes its place.
  if (m_clock && m_busEvent) m_clock->Cancel(m_busEvent);
  m_busEvent = 0;
  ++m_generation;
  m_onBus = false;
  if (!m_clock) {
    m_busNotices.push_back(false);
    if (comeBack) ReturnToBus();
    return;
  }
  m_busEvent = m_clock->ScheduleUs(m_config.leaveBusAfterResetUs, [this, comeBack] {
    {
      std::lock_guard lock(m_mutex);
      m_busEvent = 0;
      m_busNotices.push_back(false);
      if (comeBack) {
        // Scheduled only once the leaving has happened, so the delays add up: 100 us to leave and
        // 2000 us to return put the camera back 2100 us after the reset.
        m_busEvent = m_clock->ScheduleUs(m_config.returnToBusAfterUs, [this] {
          {
            std::lock_guard lock(m_mutex);
            m_busEvent = 0;
            ReturnToBus();
          }
          NotifyBus();
        });
      }
    }
    NotifyBus();
  });
}

void CSimController::ReturnToBus() {
  // Leaving raised the number and returning raises it again, so a generation read while the camera
  // was away is out of date as well.
  ++m_generation;
  m_onBus = true;
  m_busNotices.push_back(true);
}

// The bus hears of a change only after the controller's lock is released, so that it can
// ask the controller about the device (its identity) under a lock of its own.
void CSimController::NotifyBus() {
  std::vector<bool> notices;
  ISimBusListener* listener;
  {
    std::lock_guard lock(m_mutex);
    // The swap hands each notice out once, in the order queued; without a listener they are
    // dropped.
    notices.swap(m_busNotices);
    listener = m_busListener;
  }
  if (!listener) return;
  for (bool back : notices) back ? listener->OnReturnToBus() : listener->OnLeaveBus();
}

void CSimController::Unplug() {
  {
    std::lock_guard lock(m_mutex);
    UnplugLocked();
  }
  NotifyBus();
}

// Cancels the pending event even when the camera is already away, so one unplugged in the middle
// of a reset does not return by itself.
void CSimController::UnplugLocked() {
  if (m_clock && m_busEvent) m_clock->Cancel(m_busEvent);
  m_busEvent = 0;
  if (!m_onBus) return;
  ++m_generation;
  m_onBus = false;
  m_busNotices.push_back(false);
}

void CSimController::Plug() {
  {
    std::lock_guard lock(m_mutex);
    if (m_onBus) return;
    PowerOnLocked();
  }
  NotifyBus();
}

// A full power-up with no delay on the clock. It also serves a return after a power cut, which is
// why the caller must hold the lock and call NotifyBus afterwards.
void CSimController::PowerOnLocked() {
  if (m_clock && m_busEvent) m_clock->Cancel(m_busEvent);
  m_busEvent = 0;
  PowerOnRegisters();
  Boot(StoredCodeIsValid() ? SimCodeMode::kCache : SimCodeMode::kRom);
  ReturnToBus();
}

void CSimController::ArmPowerCut(CSimPowerCut cut) {
  std::lock_guard lock(m_mutex);
  m_powerCut = std::move(cut);
}

uint32_t CSimController::StorageWriteCount() {
  std::lock_guard lock(m_mutex);
  return m_storageWrites;
}

// Called once per storage write. An armed cut strikes the write whose number equals the count so
// far.
CSimController::CStorageWrite CSimController::BeginStorageWrite(size_t length) {
  CStorageWrite write;
  write.reached = length;
  if (m_powerCut && m_powerCut->write == m_storageWrites) {
    write.cut = std::move(m_powerCut);
    // Moving from an optional leaves it engaged, so it is emptied here to make the cut strike only
    // once.
    m_powerCut.reset();
    // Picks how many bytes get through, from none to all of them: for 256 bytes and a draw of
    // 1000, 1000 % 257 lets 229 through.
    write.reached = size_t(write.cut->draw % (uint64_t(length) + 1));
  }
  ++m_storageWrites;
  return write;
}

uint8_t CSimController::LosePowerLocked(const CStorageWrite& write, size_t length) {
  // Runs with the controller's lock held and before the camera leaves the bus.
  if (write.cut->fired) write.cut->fired(write.reached, length);
  UnplugLocked();
  // A reset asked for earlier must not run now, as it would bring the camera back on its own
  // schedule.
  m_pendingReset = PendingReset::kNone;
  // Without a return time, or without a clock, the camera stays off until Plug is called.
  if (write.cut->backAfterUs && m_clock) {
    m_busEvent = m_clock->ScheduleUs(*write.cut->backAfterUs, [this] {
      {
        std::lock_guard lock(m_mutex);
        m_busEvent = 0;
        PowerOnLocked();
      }
      NotifyBus();
    });
  }
  return kStsHwErr;
}

void CSimController::InjectFault(CSimFault fault) {
  std::lock_guard lock(m_mutex);
  m_faults.Add(std::move(fault));
}

void CSimController::ClearFaults() {
  std::lock_guard lock(m_mutex);
  m_faults.Clear();
}

void CSimController::AnswerNotReady(uint32_t count) {
  CSimFault fault;
  fault.count = count;
  fault.error = kSysNotReady;
  // InjectFault takes the lock itself, so none is taken here.
  InjectFault(std::move(fault));
}

void CSimController::SetReturnToBusAfterUs(uint32_t us) {
  std::lock_guard lock(m_mutex);
  // Read when the return is scheduled: a return already on the clock keeps its time, while a
  // camera still about to leave gets the new one.
  m_config.returnToBusAfterUs = us;
}

void CSimController::SetBusListener(ISimBusListener* listener) {
  std::lock_guard lock(m_mutex);
  // Not owned; set it to null before the listener is destroyed.
  m_busListener = listener;
}

void CSimController::SetTransferObserver(
    std::function<void(const CSimTransfer&, const TransferResult&)> fn) {
  std::lock_guard lock(m_mutex);
  // Called inside ControlTransfer with the lock held, after the result is known and before a
  // pending reset is performed.
  m_observer = std::move(fn);
}

void CSimController::SetTransferLatencyUs(uint32_t us) {
  std::lock_guard lock(m_mutex);
  // Has no effect while a latency function is set, because that one takes precedence.
  m_config.transferLatencyUs = us;
}

void CSimController::SetTransferLatency(std::function<uint32_t(const CSimTransfer&)> fn) {
  std::lock_guard lock(m_mutex);
  // An empty function brings the fixed latency back.
  m_latency = std::move(fn);
}
