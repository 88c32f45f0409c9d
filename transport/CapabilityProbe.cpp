/*
 * Finds the command paths a camera answers on and stores them in its capability record. A USB
 * record is probed step by step: descriptors, video-class check, unit search, vendor requests,
 * then qualification through the extension unit. A camera reached through the system's camera
 * stack gets its path from the record kind, and only its unit ID is searched for. A finished
 * record is reused until a reprobe is asked for.
 */
#include "transport/CapabilityProbe.h"

#include <algorithm>
#include <cstring>

#include "base/Trace.h"
#include "base/VendorIdentity.h"
#include "transport/CamUsbRequests.h"
#include "transport/ExtUnit.h"
#include "transport/ExtUnitSearch.h"
#include "transport/SyncOperate.h"
#include "transport/UsbRequests.h"
#include "transport/VendorRequestV2.h"

namespace {
constexpr uint8_t kVendorOut = 0x40;

// The extension unit through the camera stack: its unit ID comes from the USB descriptors,
// which the USB device gives without taking the camera from its driver; when they cannot be
// read, the first unit that answers for a command control of 8 bytes is taken.
int32_t FindStackUnit(IDeviceEnumerator& enumerator, CCamDevRecord& record) {
  // Writes the configuration and irFunction straight into record.caps, so the caller has to reset
  // the caps before this call, not after it.
  std::unique_ptr<IUsbDevice> usb;
  if (enumerator.OpenUsbDevice(record.function, usb) == 0 &&
      CamReadConfigDescriptor(*usb, record.caps.configDescriptor) == 0) {
    int ir = 0;
    const int32_t unit =
        FindExtensionUnit(record.caps.configDescriptor, &ir, record.interfaceNumber);
    if (unit >= 0) {
      record.caps.irFunction = static_cast<uint32_t>(ir);
      return unit;
    }
  }
  if (!record.stackUnit) return -1;
  // Tries IDs 1 to 254 and takes the first whose command control reports length 8, low byte first;
  // -1 when none does.
  for (int unit = 1; unit < 255; ++unit) {
    uint8_t len[2] = {};
    const TransferResult r = record.stackUnit->Query(
        static_cast<uint8_t>(unit), CExtUnitBase::kCommandSelector, kUvcGetLen, len, 2);
    if (r.ok() && (len[0] | len[1] << 8) == 8) return unit;
  }
  return -1;
}
}  // namespace

int ProbeUsbPaths(CCamDevRecord& record, ICommandLock* lock, CCapabilityRecord& caps) {
  if (!record.usb) return 0;
  IUsbDevice& usb = *record.usb;
  uint32_t error = CamReadDeviceDescriptor(usb, caps.deviceDescriptor);
  if (error != 0) {
    DebugTrace("GetDeviceDescriptor failed %d\n", static_cast<int>(error));
    return 0;
  }
  error = CamReadConfigDescriptor(usb, caps.configDescriptor);
  if (error != 0) {
    DebugTrace("GetConfigureDescriptor failed %d\n", static_cast<int>(error));
    return 0;
  }
  DebugTrace("Get configuration descriptor, wTotalLength %d\n",
             static_cast<int>(caps.configDescriptor.size()));
  // A device that fails the video-class check is not sent any vendor request.
  if (!IsUvcFunction(caps.deviceDescriptor, caps.configDescriptor)) return 0;

  int ir = 0;
  const int32_t unit = FindExtensionUnit(caps.configDescriptor, &ir, record.interfaceNumber);
  caps.irFunction = static_cast<uint32_t>(ir);
  if (unit >= 0) {
    CVendorRequestV2 v2(usb);
    uint8_t brand[8] = {};
    // The brand is compared before the 96 status bytes are fetched; a wrong brand becomes
    // kVcmdFail and so takes the same fallback as a failed transfer.
    error = v2.GetDevStatus(3, brand, 8);
    if (error == 0 && std::memcmp(brand, kQualificationText.data(), 8) == 0)
      error = v2.GetDevStatus(0, caps.statusCopy.data(), 96);
    else if (error == 0)
      error = kVcmdFail;
    if (error == 0) {
      caps.vendorRequestV2 = 1;
      caps.vendorCommand = 1;
      caps.vendorRequestV1 = 0;
    } else {
      DebugTrace("Vendor2_GetDevStatus failed %d\n", static_cast<int>(error));
      caps.vendorRequestV2 = 0;
      uint8_t one = 0;
      // Tried only after the second-generation request failed; its success alone does not set
      // vendorCommand.
      caps.vendorRequestV1 =
          UsbVendorRequest(usb, kVendorOut, 0x06, 0, 0, &one, 1, kUsbRequestTimeoutMs).ok();
    }
    // Runs whatever the vendor requests gave, so one camera can end up with several paths. The
    // status is read here only when the V2 request has not already filled it.
    CExtUnit extUnit(usb, static_cast<uint8_t>(unit), record.interfaceNumber, lock);
    if (extUnit.DevQualify() == 1) {
      caps.extUnitId = unit;
      caps.vendorCommand = 1;
      caps.extUnitPath = CCapabilityRecord::kPathUsbExtUnit;
      if (!caps.vendorRequestV2) extUnit.GetDevStatus(0, caps.statusCopy.data(), 96);
    }
  } else if (record.function.vendorId == 0x8086 && record.function.productId == 0x0A66) {
    // No unit was found, so nothing was read: the ID pair alone grants the command path, and two
    // status bytes are set by hand.
    caps.vendorCommand = 1;
    caps.intelHost = 1;
    caps.statusCopy[6] = 0x10;
    caps.statusCopy[7] = 0x50;
  }
  return 1;
}

int ProbeCapability(CCamDevRecord& record, ICommandLock* lock, IDeviceEnumerator& enumerator,
                    bool reprobe) {
  if (record.caps.probed && !reprobe) return 1;
  if (record.kind == CCamDevRecord::kUsb) {
    // Probing into a local record keeps the old capabilities intact when the probe fails.
    CCapabilityRecord caps;
    if (!ProbeUsbPaths(record, lock, caps)) return 0;
    caps.probed = true;
    record.caps = std::move(caps);
    return 1;
  }
  CCapabilityRecord& caps = record.caps;
  caps = CCapabilityRecord{};
  caps.vendorCommand = 1;
  caps.viaSystemStack = 1;
  caps.extUnitPath = record.kind == CCamDevRecord::kCameraStackMF
                         ? CCapabilityRecord::kPathCameraStackMF
                         : CCapabilityRecord::kPathCameraStack;
  // A result of -1 is stored as it is and the probe still succeeds.
  caps.extUnitId = FindStackUnit(enumerator, record);
  caps.probed = true;
  return 1;
}
