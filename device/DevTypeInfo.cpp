// The device information texts of the open camera.

#include <cstring>

#include "base/Trace.h"
#include "device/DevFlow.h"
#include "device/DevInfoFormat.h"
#include "device/ICTypeIni.h"
#include "device/Mp7309Info.h"
#include "device/Station.h"
#include "platform/SystemInformation.h"
#include "transport/KvCam.h"

namespace {

constexpr const char* kNotAvailable = "N/A";

// Touches the texts only: the ids and port in the device identity keep the values of the camera
// seen last.
void SetNoDeviceTexts(CDeviceInfoTexts& info) {
  info.state = "No VX Camera";
  info.firmwareVersion = kNotAvailable;
  info.firmwareVersion2 = kNotAvailable;
  info.vendorCode = kNotAvailable;
  info.memoryPart = kNotAvailable;
  info.usbSpeed = kNotAvailable;
  info.configValid = 0;
  info.bulkEndpoint = 0;
}

}  // namespace

// Returns whether the read succeeded. The buffer must hold kDevStatusSize bytes, and clearing it
// first is what lets callers go on without testing the result.
bool CDevFlow::ReadStatusRecord(uint8_t* status) {
  // An unreadable record reads as zeros: ROM code, plain version format.
  std::memset(status, 0, kDevStatusSize);
  return Cam().KvCam_GetDevStatus(status, m_transportFlags) == 1;
}

// Fills the record's texts and identity by querying the open camera, so it has to run between
// opening and closing. The results live in m_record and stay usable after the camera is closed.
void CDevFlow::BuildDeviceInfoTexts() {
  CTraceScope trace("CDevTypeInfo::GetDeviceInfo");
  CDeviceInfoTexts& info = m_record.info;
  CDeviceIdentity& device = m_record.device;
  if (m_device == 0) {
    SetNoDeviceTexts(info);
    return;
  }
  const uint32_t flags = m_transportFlags;
  info.state = "VX Camera Connected";

  uint8_t status[kDevStatusSize];
  ReadStatusRecord(status);
  const CFirmwareVersionTexts versions =
      FirmwareVersionTexts(DevStatusRecord(status, kDevStatusSize));
  info.firmwareVersion = versions.first;
  if (versions.second) info.firmwareVersion2 = *versions.second;

  Cam().KvCam_GetIds(&device.vid, &device.pid, &device.rev, &device.manufacturer);
  Cam().KvCam_GetSerialNumber(&device.usbSerial);
  device.vidPidText = VidPidText(device.vid, device.pid);
  device.vidPidRevText = VidPidRevText(device.vid, device.pid, device.rev);
  std::string friendlyName;
  Cam().KvCam_GetFriendlyName(&friendlyName);
  device.nameIdentityText = friendlyName + "&" + device.vidPidRevText;
  uint32_t port = 0;
  DevInst parent = 0;
  // A failed query gives port 0, whatever the call left in the variable.
  if (!Cam().KvCam_GetPortAndParent(m_device, &port, &parent)) port = 0;
  device.portAddress = port;
  device.parent = parent;

  // The record is fetched again, so the mode comes from a read made after the id and name queries.
  ReadStatusRecord(status);
  const uint8_t mode = ActiveCodeBlock(DevStatusRecord(status, kDevStatusSize)).mode;
  // Mode 1 gives noReset 0 and "Vendor Code"; every other mode gives noReset 1 and "N/A".
  device.noReset = mode == 1 ? 0 : 1;
  info.vendorCode = mode == 1 ? "Vendor Code" : kNotAvailable;

  const CICTypeIni* catalogue = m_station.Catalogue();
  // Without a catalogue entry chipInfo is 0, which has no marker addresses, no bulk endpoint query
  // and no USB speed.
  const uint8_t chipInfo = catalogue ? catalogue->ChipInfo() : 0;
  info.configValid = 0;
  for (uint32_t address : ConfigMarkerAddresses(chipInfo)) {
    uint8_t marker[2] = {0, 0};
    // The read must succeed and both bytes must match. For chipInfo 18 a miss at 0xF03E leads to a
    // second try at 0x1F03E, and the first hit ends the search.
    if (Cam().KvCam_ReadCode(address, 2, marker, nullptr, nullptr, flags) == 1 &&
        marker[0] == 0x55 && marker[1] == 0xAA) {
      info.configValid = 1;
      break;
    }
  }

  info.memoryPart = MemoryPartText(m_station.MemoryTypeCode(), m_record.image.image.size());
  // Only a controller with chipInfo 13 is asked for the endpoint; the others report 0.
  info.bulkEndpoint = chipInfo == 13 ? (Cam().KvCam_HasBulkEndpoint(m_device) ? 1 : 0) : 0;

  info.usbSpeed = kNotAvailable;
  if (ReportsUsbSpeed(chipInfo)) {
    uint8_t linkState = 0, highSpeed = 0;
    Cam().KvCam_ReadMem(0xFC02, 1, &linkState, nullptr, nullptr, flags);
    Cam().KvCam_ReadMem(0xFA01, 1, &highSpeed, nullptr, nullptr, flags);
    info.usbSpeed = UsbSpeedText(linkState, highSpeed);
  }

  ISystemInformation* system = m_station.SystemInformation();
  // Without system information the product is an empty text, not "N/A".
  info.boardProduct = system ? system->BoardProduct() : std::string();
}

// The counterpart of BuildDeviceInfoTexts for memory type 5; both give the same texts when no
// camera is open.
void CDevFlow::Build7309InfoTexts() {
  if (m_device == 0) {
    SetNoDeviceTexts(m_record.info);
    return;
  }
  Fill7309InfoTexts(*this);
}
