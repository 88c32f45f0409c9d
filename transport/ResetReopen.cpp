#include "transport/ResetReopen.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/Trace.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/SystemError.h"
#include "transport/CamDev.h"
#include "transport/CapabilityProbe.h"
#include "transport/ExtUnit.h"
#include "transport/KvCam.h"
#include "transport/SyncOperate.h"
#include "transport/UsbRequests.h"
#include "transport/VendorRequestV2.h"

namespace {
constexpr uint8_t kVendorOut = 0x40;
constexpr uint32_t kRetryStepMs = 300;
constexpr uint32_t kSearchStepMs = 200;
constexpr uint32_t kExtraWaitMs = 2000;
constexpr uint16_t kFastReset = 2;
constexpr uint16_t k7364Reset = 5;

bool IsSystemError(uint32_t result, uint32_t error) {
  return result == error || result == VcmdFromSystemError(error);
}

// The waits the procedure counts itself against its limit, and the overall bound.
class CResetTimer {
 public:
  CResetTimer(uint32_t limitMs, uint32_t waitMs)
      : m_clock(GetClock()),
        m_limitMs(limitMs),
        m_deadline(m_clock.NowMs() + uint64_t(waitMs) + kResetOverallExtraMs) {}

  IClock& Clock() { return m_clock; }
  // Sleeps a counted step; false when the limit or the bound is passed.
  bool CountedSleep(uint32_t ms) {
    m_clock.SleepMs(ms);
    m_elapsedMs += ms;
    return !Expired();
  }
  // Waits up to ms for the event and counts the time it took.
  bool CountedWait(CEvent& event, uint32_t ms) {
    const uint64_t start = m_clock.NowMs();
    m_clock.WaitEvent(event, ms);
    m_elapsedMs += uint32_t(std::min<uint64_t>(m_clock.NowMs() - start, ms));
    return !Expired();
  }
  bool Expired() {
    return (m_limitMs >= 1 && m_elapsedMs > m_limitMs) || m_clock.NowMs() >= m_deadline;
  }

 private:
  IClock& m_clock;
  uint32_t m_limitMs;
  uint64_t m_deadline;
  uint32_t m_elapsedMs = 0;
};

bool FastCodeUsesExtUnit(uint32_t code) {
  switch (code) {
    case 0x4001:
    case 0x5000:
    case 0xA000:
    case 0xB000:
    case 0xB001:
    case 0xC000:
      return true;
    default:
      return false;
  }
}

// Memory access before the reset: second-generation requests, or the extension unit.
class CResetMemory {
 public:
  CResetMemory(IUsbDevice& usb, CExtUnit* ext, bool v2) : m_v2(usb), m_ext(ext), m_useV2(v2) {}
  uint32_t Read(uint32_t addr, uint8_t* buf, uint16_t len) {
    if (m_useV2) return m_v2.ReadMem(addr, len, buf, nullptr, nullptr);
    return m_ext ? m_ext->ReadMem(addr, len, buf, nullptr, nullptr) : kVcmdFail;
  }
  uint32_t Write(uint32_t addr, uint8_t value) {
    if (m_useV2) return m_v2.WriteMem(addr, 1, &value, nullptr, nullptr);
    return m_ext ? m_ext->WriteMem(addr, 1, &value, nullptr, nullptr) : kVcmdFail;
  }

 private:
  CVendorRequestV2 m_v2;
  CExtUnit* m_ext;
  bool m_useV2;
};

uint32_t VendorRequest(IUsbDevice& usb, uint8_t request, uint16_t value, uint16_t index,
                       uint8_t* data, uint16_t length) {
  return UsbVendorRequest(usb, kVendorOut, request, value, index, data, length,
                          kUsbRequestTimeoutMs)
      .error;
}

}  // namespace

uint32_t CKvCam::SendReset(IUsbDevice& usb, CExtUnit* ext, uint8_t opcode, uint16_t value, bool v1,
                           bool v2, bool fast, uint32_t code) {
  if (v2) {
    CVendorRequestV2 requests(usb);
    switch (opcode) {
      case 7:
        return requests.ResetToUpdateFW(value);
      case 8:
        return requests.ResetToNewCode(value);
      case 9:
        return requests.ResetToRom();
      default:
        return kVcmdInvalidArg;
    }
  }
  if (!v1 || (fast && FastCodeUsesExtUnit(code))) {
    if (!ext) return kVcmdFail;
    if (opcode == 9) value = 0;
    uint8_t cmd[8] = {
        0x00, opcode, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0, 0, 0, 0};
    CSyncOperate sync(m_env.commandLock, "KvCam_ResetAndReopen");
    if (!sync.Proceed()) return kVcmdLockFailed;
    return ext->SetCmd(cmd);
  }
  return VendorRequest(usb, 0x01, value, opcode, nullptr, 0);
}

// Waits ms on the wake event (or sleeps without one) in short steps, so that a stop request
// ends the wait early. False when it was stopped.
bool CKvCam::WaitUnlessStopped(CEvent* wake, uint32_t ms) {
  constexpr uint32_t kStepMs = 100;
  IClock& clock = GetClock();
  for (uint32_t waited = 0; waited < ms;) {
    if (StopRequested()) return false;
    const uint32_t step = std::min(kStepMs, ms - waited);
    if (wake) {
      if (clock.WaitEvent(*wake, step)) return true;
    } else {
      clock.SleepMs(step);
    }
    waited += step;
  }
  return !StopRequested();
}

namespace {
// Whether a listed function sits where the old device sat.
bool SameLocation(const UsbCameraFunction& f, size_t ancestorCount, const std::string& location) {
  return f.ancestors.size() == ancestorCount && f.locationPath == location;
}
}  // namespace

bool ResetSkipsBootHint(uint8_t b0, uint8_t b1) {
  const uint32_t code = ResetIdCode(b0, b1);
  if (code == 128 || code == 129 || (code >= 131 && code <= 136)) return true;
  if ((code >= 0x1000 && code <= 0x1002) || (code >= 0x3000 && code <= 0x3002) ||
      (code >= 0x6000 && code <= 0x6002) || code == 0x7000)
    return true;
  return b0 >= 16 && b0 <= 31 && b1 >= 16 && b1 <= 31;
}

uint32_t CKvCam::KvCam_ResetAndReopen(CCamDevRecord* record, uint16_t value, uint8_t opcode,
                                      int unitId, int v1, int v2, int pathsGiven, int preferExtUnit,
                                      uint32_t limitMs, CEvent* wake, uint32_t waitMs) {
  if (!record || !record->IsOpenUsb()) return kResetBadRecord;
  ICommandLock* lock = m_env.commandLock;
  CResetTimer timer(limitMs, waitMs);
  if (!pathsGiven) {
    CCapabilityRecord caps;
    if (!ProbeUsbPaths(*record, lock, caps)) return kResetNoPaths;
    unitId = caps.extUnitPath == CCapabilityRecord::kPathUsbExtUnit ? caps.extUnitId : -1;
    v1 = static_cast<int>(caps.vendorRequestV1);
    v2 = static_cast<int>(caps.vendorRequestV2);
  }
  if (preferExtUnit && unitId > 0) v1 = v2 = 0;
  const bool fast = value == kFastReset;
  const bool mode7364 = value == k7364Reset;
  const bool extOnly = !v1 && !v2;
  if (extOnly && !fast && value <= 1) value ^= 1;

  const UsbCameraFunction old = record->function;
  const std::string oldName = old.DeviceNodeName();
  const size_t oldAncestors = record->ancestors.size();
  IUsbDevice& usb = *record->usb;
  std::unique_ptr<CExtUnit> ext;
  if (unitId >= 0)
    ext = std::make_unique<CExtUnit>(usb, static_cast<uint8_t>(unitId), record->interfaceNumber,
                                     lock);

  CResetMemory memory(usb, ext.get(), v2 != 0);
  // An identification that cannot be read counts as code 0.
  uint8_t id[2] = {};
  if (memory.Read(0xFE21, id, 2) != 0) id[0] = id[1] = 0;
  const uint32_t code = ResetIdCode(id[0], id[1]);
  const uint32_t coarse = ResetCoarseCode(id[0], id[1]);
  if (!ResetSkipsBootHint(id[0], id[1])) memory.Write(0xFF92, 1);
  if (coarse == 0x1030 || coarse == 0xD000 || coarse == 0xE000 || coarse == 0xF000)
    memory.Write(0xFE56, 0x24);
  const bool extraWait = code == 0xB013 || code == 0xB014;
  if (coarse == 0x1010 || coarse == 0x6000) {
    const bool usb3 = record->hubSpeedClass == 3;
    const uint32_t addr = usb3 ? 0xFB40 : 0xFA40;
    uint8_t b = 0;
    if (memory.Read(addr, &b, 1) == 0) memory.Write(addr, b & (usb3 ? 0xF7 : 0xFB));
  }

  // The wake event is armed before the reset goes out, so that the old device leaving
  // while the command is still answered is not missed.
  KvCam_WatchRemoval(old);
  m_arrival.Reset();
  if (wake) wake->Reset();
  for (;;) {
    const uint32_t error = SendReset(usb, ext.get(), opcode, value, v1 != 0, v2 != 0, fast, code);
    if (error == 0) break;
    if (!IsSystemError(error, kSysNotReady)) {
      DebugTrace("Reset device failed %d\n", static_cast<int>(error));
      KvCam_EndWatch();
      return error;
    }
    if (!timer.CountedSleep(kRetryStepMs)) {
      KvCam_EndWatch();
      return kResetTimeout;
    }
  }

  ext.reset();
  record->Release();

  bool going = true;
  if (!fast && !mode7364) going = WaitUnlessStopped(wake, waitMs);
  if (going && extraWait) going = WaitUnlessStopped(nullptr, kExtraWaitMs);
  if (!going) {
    DebugTrace("Re-open device stopped, Old device closed \n\n");
    KvCam_EndWatch();
    return kResetStopped;
  }

  std::vector<UsbCameraFunction> list;
  size_t next = 0;
  bool haveList = false;
  int checked = 0;
  for (;;) {
    if (StopRequested()) {
      DebugTrace("Re-open device stopped, Old device closed \n\n");
      KvCam_EndWatch();
      return kResetStopped;
    }
    bool roundFailed = false;
    if (!haveList || next >= list.size()) {
      uint32_t count = 0;
      haveList = KvCam_ListDevice(&list, &count, record->classFlag) == 0;
      next = 0;
      roundFailed = !haveList || list.empty();
    }
    while (!roundFailed && next < list.size()) {
      const UsbCameraFunction& f = list[next++];
      DebugTrace("Checking new device %d\n", ++checked);
      // Cameras elsewhere on the bus are not opened: opening takes a camera from its driver.
      if (!SameLocation(f, oldAncestors, old.locationPath)) {
        DebugTrace("Close device that is not match\n");
        continue;
      }
      CCamDevRecord fresh;
      const uint32_t error = KvCam_OpenDevice(&fresh, f.devInst);
      DebugTrace("KvCam_OpenDevice return %d\n", static_cast<int>(error));
      if (error != 0) {
        DebugTrace("Error while ReopenKvCam %d\n", static_cast<int>(error));
        roundFailed = true;
        break;
      }
      DebugTrace("Is same dev location\n");
      const std::string newName = fresh.function.DeviceNodeName();
      if (fast) {
        DebugTrace("Fast reset mode, not checking old device disconnect\n");
      } else if (mode7364) {
        DebugTrace("7364 not checking old device disconnect\n");
      } else if (newName != oldName || KvCam_WatchedRemoved()) {
        // Device numbers wrap: the removal seen on the monitor also tells the old one left.
        DebugTrace("Old device %s [0x%08X] disconnected, new device %s [0x%08X]\n", oldName.c_str(),
                   old.devInst, newName.c_str(), fresh.devInst);
      } else {
        DebugTrace("Pdo device name still match, old device not completely disconnected\n");
        DebugTrace("Close device that is not match\n");
        continue;
      }

      list.clear();
      KvCam_EndWatch();
      DebugTrace("Old device safe to be closed \n\n");
      std::unique_ptr<CExtUnit> freshExt;
      if (extOnly && unitId >= 0)
        freshExt = std::make_unique<CExtUnit>(*fresh.usb, static_cast<uint8_t>(unitId),
                                              fresh.interfaceNumber, lock);
      for (;;) {
        uint32_t answer;
        if (extOnly) {
          uint8_t status[8] = {};
          answer = freshExt ? freshExt->GetDevStatus(0, status, 8) : kVcmdFail;
        } else {
          uint8_t one = 0;
          answer = VendorRequest(*fresh.usb, 0x06, fast ? 1 : value, 0, &one, 1);
        }
        if (!IsSystemError(answer, kSysDeviceNotConnected)) break;
        DebugTrace("Waiting for device %08X reconnect...\n", fresh.devInst);
        if (!timer.CountedSleep(kRetryStepMs) || StopRequested()) return kResetTimeout;
      }
      freshExt.reset();
      DebugTrace("Device reset ok\n");
      *record = std::move(fresh);
      DebugTrace("New hKvProxyDev=%08X\n", record->devInst);
      return 0;
    }
    // Every entry was tried (or listing and opening failed): wait before the next round, so
    // that the camera has time to come back and the limit is reached when it does not. A
    // camera arriving ends the wait: the round then starts as soon as it is there.
    if (roundFailed || next >= list.size()) {
      if (!timer.CountedWait(m_arrival, kSearchStepMs)) {
        DebugTrace("Re-open device timeout, return ERROR_TIMEOUT, Old device closed \n\n");
        KvCam_EndWatch();
        return kResetTimeout;
      }
      haveList = false;
    }
  }
}

namespace {
// The camera that came back runs other code (its ROM, or the code just written) and may
// present another identity and other command paths: its capability record is probed on the
// new device. Only when that finds no command path do the paths that carried the reset stay;
// the descriptors (VID, PID, REV, the string indexes) are then read from the new device when
// they are asked for, never taken from the old one.
CCapabilityRecord CapabilityAfterReset(CCamDevRecord& record, const CCapabilityRecord& before,
                                       ICommandLock* lock) {
  CCapabilityRecord fresh;
  if (!ProbeUsbPaths(record, lock, fresh) || !fresh.vendorCommand) {
    fresh = before;
    fresh.deviceDescriptor.clear();
    fresh.configDescriptor.clear();
  }
  fresh.probed = true;
  return fresh;
}

}  // namespace

// The proxy path: the same camera object continues on the new record.
int CKvCam::ReopenUsb(DevInst* device, uint16_t value, uint8_t opcode, uint32_t flags,
                      uint32_t waitMs) {
  auto* cam = dynamic_cast<CVtxCam*>(m_current.get());
  if (!cam) return 0;
  CCamDevRecord& record = cam->Record();
  const CCapabilityRecord caps = record.caps;
  int unitId = -1, v1 = 0, v2 = 0, given = 0;
  if (opcode == 9) {
    // One camera stack: the camera function keeps its class whichever list finds it again.
    record.classFlag = 1;
    if (flags & kKvCamResetPathsGiven) {
      given = 1;
      unitId = caps.extUnitPath == CCapabilityRecord::kPathUsbExtUnit ? caps.extUnitId : -1;
      v1 = static_cast<int>(caps.vendorRequestV1);
      v2 = static_cast<int>(caps.vendorRequestV2);
    }
  }
  cam->DropTransports();
  const uint32_t error = KvCam_ResetAndReopen(&record, value, opcode, unitId, v1, v2, given,
                                              (flags & kKvCamResetPreferExtUnit) != 0,
                                              kResetCountedLimitMs, &m_wake, waitMs);
  if (error != 0) return 0;
  record.caps = CapabilityAfterReset(record, caps, m_env.commandLock);
  if (!cam->BuildTransports() || !cam->CommandTransport()) return 0;
  *device = record.devInst;
  m_lastDevInst = record.devInst;
  return 1;
}

// Whether a camera function driven by the camera driver is listed at the old port, other
// than the old device itself.
bool CKvCam::BackAtPort(const UsbCameraFunction& old, uint32_t port, DevInst parent) {
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  if (KvCam_ListDevice(&list, &count, 1) != 0) return false;
  for (const UsbCameraFunction& f : list) {
    if (f.portNumber != port || f.parentHub.devInst != parent || f.videoNode.empty()) continue;
    if (f.DeviceNodeName() != old.DeviceNodeName() || KvCam_WatchedRemoved()) return true;
  }
  return false;
}

// The wait after a reset on the camera-stack path: until the camera is back at its port
// (each arrival makes it look at once) or the wait time has passed. False on a stop request.
bool CKvCam::WaitForReturnAtPort(const UsbCameraFunction& old, uint32_t port, DevInst parent,
                                 uint32_t waitMs) {
  constexpr uint32_t kLookStepMs = 100;
  IClock& clock = GetClock();
  const uint64_t deadline = clock.NowMs() + waitMs;
  for (;;) {
    if (StopRequested()) return false;
    m_arrival.Reset();
    if (BackAtPort(old, port, parent)) return true;
    const uint64_t now = clock.NowMs();
    if (now >= deadline) return true;
    clock.WaitEvent(m_arrival, uint32_t(std::min<uint64_t>(kLookStepMs, deadline - now)));
  }
}

// The camera-stack path: re-open cameras by index until one sits on the same port.
int CKvCam::ReopenStack(DevInst* device, uint16_t value, bool update, uint32_t waitMs) {
  const DevInst oldDev = KvCam_GetDevInst();
  uint32_t oldPort = 0;
  DevInst oldParent = 0;
  if (!KvCam_GetPortAndParent(oldDev, &oldPort, &oldParent)) return 0;
  if (update) {
    // An identification that cannot be read counts as code 0, as on the USB path.
    uint8_t id[2] = {};
    if (!KvCam_ReadMem(0xFE21, 2, id, nullptr, nullptr, 0)) id[0] = id[1] = 0;
    const uint8_t one = 1, hint = 0x24;
    if (!ResetSkipsBootHint(id[0], id[1])) KvCam_WriteMem(0xFF92, 1, &one, nullptr, nullptr, 0);
    const uint32_t coarse = ResetCoarseCode(id[0], id[1]);
    if (coarse == 0xD000 || coarse == 0xE000) KvCam_WriteMem(0xFE56, 1, &hint, nullptr, nullptr, 0);
  }
  CCamDev* cam = m_current.get();
  CVendorCmdCommon* command = cam ? cam->CommandTransport() : nullptr;
  if (!command) return 0;
  // Armed before the reset goes out, as on the USB path: the wait ends when the old camera
  // has left, and each search round when a camera arrives.
  KvCam_WatchRemoval(cam->Record().function);
  m_arrival.Reset();
  const uint32_t error = update ? command->ResetToUpdateFW(value) : command->ResetToRom();
  if (error != 0) {
    DebugTrace("Reset device failed %d\n", static_cast<int>(error));
    KvCam_EndWatch();
    return 0;
  }
  const UsbCameraFunction old = cam->Record().function;
  KvCam_Close();
  CResetTimer timer(0, waitMs);
  IClock& clock = timer.Clock();
  const bool fast = update && (value == kFastReset || value == k7364Reset);
  const bool going =
      fast ? WaitUnlessStopped(nullptr, 100) : WaitForReturnAtPort(old, oldPort, oldParent, waitMs);
  if (!going) {
    KvCam_EndWatch();
    return 0;
  }
  int index = 0;
  int found = 0;
  for (int tries = 0; tries < 30; ++tries) {
    if (StopRequested() || timer.Expired()) break;
    int at = index;
    const DevInst dev = KvCam_OpenByIndex(&at);
    if (at < 0) {
      clock.WaitEvent(m_arrival, kSearchStepMs);
      index = 0;
      continue;
    }
    ++index;
    uint32_t port = 0;
    DevInst parent = 0;
    if (dev && KvCam_GetPortAndParent(dev, &port, &parent) && port == oldPort &&
        parent == oldParent) {
      *device = dev;
      found = 1;
      break;
    }
    KvCam_Close();
  }
  KvCam_EndWatch();
  return found;
}

int CKvCam::ResetAndReopenCurrent(DevInst* device, uint16_t value, uint8_t opcode, uint32_t flags,
                                  uint32_t waitMs) {
  if (!device) return 0;
  int ok = 0;
  if (m_current) {
    ok = m_env.transportSelection == 0 ? ReopenUsb(device, value, opcode, flags, waitMs)
                                       : ReopenStack(device, value, opcode == 7, waitMs);
  }
  if (!ok) {
    // No camera is left current: what follows a failed reset must not act on another one.
    KvCam_Close();
    *device = 0;
  }
  return ok;
}

int CKvCam::KvCam_ResetToUpdateFWAndReopen(DevInst* device, uint16_t value, uint32_t flags,
                                           uint32_t waitMs) {
  return ResetAndReopenCurrent(device, value, 7, flags, waitMs);
}

int CKvCam::KvCam_ResetToRomAndReopen(DevInst* device, uint32_t flags, uint32_t waitMs) {
  return ResetAndReopenCurrent(device, 0, 9, flags, waitMs);
}
