/*
 * Collects the display texts and identity of a camera reached through the MIPI bridge and writes
 * them into the handler's record. Fill7309InfoTexts goes first: it sets the route and power flags
 * that its own status reads and Check7309Version depend on. Check7309Version then replaces the
 * first version text with the one read through the bridge, while the second keeps the earlier
 * value.
 */
#include "device/Mp7309Info.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/Trace.h"
#include "device/DevFlow.h"
#include "device/DevInfoFormat.h"
#include "device/ICTypeIni.h"
#include "device/Station.h"
#include "transport/KvCam.h"

namespace {

constexpr uint8_t kFlashChipInfo128 = 10;

// Bytes 1, 2, 3, 4, 5 give "0x01-0203-0405", 14 characters, which leaves ample room in the buffer.
std::string VersionText(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%02X-%02X%02X-%02X%02X", a, b, c, d, e);
  return text;
}

}  // namespace

void Fill7309InfoTexts(CDevFlow& handler) {
  CTraceScope trace("CDevTypeInfo::GetMipiDeviceInfo");
  CStationImageRecord& record = handler.Record();
  CDeviceInfoTexts& info = record.info;
  CDeviceIdentity& device = record.device;
  const uint32_t flags = handler.TransportFlags();
  info.state = "VX Camera Connected";

  // Has to precede the status reads, which take route7309 as an argument. In the default case
  // powerSuppress keeps its previous value.
  switch (handler.Cam().KvCam_GetMipiMode()) {
    case 1:
      device.route7309 = 1;
      device.powerSuppress = 0;
      break;
    case 2:
      device.route7309 = 1;
      device.powerSuppress = 1;
      break;
    default:
      device.route7309 = 0;
      break;
  }

  std::array<uint8_t, kDevStatusSize> status{};
  handler.Cam().KvCam_GetDevStatusAny(handler.Device(), status.data(), device.route7309, flags);
  if (handler.PowerControlApplies()) {
    TraceLine(trace, "UVC_SetPowerControlLib");
    handler.Cam().KvCam_SetPowerMipi(3, flags);
  }

  const CActiveCodeBlock block = ActiveCodeBlock(DevStatusRecord(status));
  const uint32_t at = block.offset;
  info.firmwareVersion =
      VersionText(status[at + 3], status[at + 4], status[at + 5], status[at + 6], status[at + 7]);
  info.firmwareVersion2 = info.firmwareVersion;

  handler.Cam().KvCam_GetIds(&device.vid, &device.pid, &device.rev, &device.manufacturer);
  device.vidPidText = VidPidText(device.vid, device.pid);
  device.vidPidRevText = VidPidRevText(device.vid, device.pid, device.rev);
  std::string friendlyName;
  handler.Cam().KvCam_GetFriendlyName(&friendlyName);
  device.nameIdentityText = friendlyName + "&" + device.vidPidRevText;
  uint32_t port = 0;
  DevInst parent = 0;
  // A failed lookup may have left something in the port, so it is set back to 0.
  if (!handler.Cam().KvCam_GetPortAndParent(handler.Device(), &port, &parent)) port = 0;
  device.portAddress = port;
  device.parent = parent;

  // Status is read a second time, after the power step. Clearing the buffer first keeps a failed
  // read from passing off the earlier bytes as the present mode. The version texts and the memory
  // part still use the first reading.
  status.fill(0);
  handler.Cam().KvCam_GetDevStatusAny(handler.Device(), status.data(), device.route7309, flags);
  const CActiveCodeBlock now = ActiveCodeBlock(DevStatusRecord(status));
  device.noReset = now.mode == 1 ? 0 : 1;
  info.vendorCode = now.mode == 1 ? "Vendor Code" : "N/A";

  // Format 1 in mode 1 already settles that the part is flash. Otherwise the SPI ID is read, and a
  // second ID byte of 0, which is also the preset, selects the EEPROM text.
  bool flashPart = block.format == 1 && block.mode == 1;
  if (!flashPart) {
    uint8_t id[8] = {};
    handler.Cam().KvCam_SPI_SF_ReadID(id, flags);
    flashPart = id[1] != 0;
  }
  const CICTypeIni* catalogue = handler.Station().Catalogue();
  const uint8_t chipInfo = catalogue ? catalogue->ChipInfo() : 0;
  if (!flashPart)
    info.memoryPart = "I2C_EEP_CAT24C64";
  else
    info.memoryPart = chipInfo == kFlashChipInfo128 ? "SPI_SF_MLX128" : "SPI_SF_MX25L512";
}

void Check7309Version(CDevFlow& handler) {
  const CDeviceIdentity& device = handler.Record().device;
  if (device.route7309 != 1) return;
  // The zeros are what gets shown when the bridge isn't asked: the text is then "0x00-0000-0000".
  uint8_t status[32] = {};
  // A bridge whose power control is not switched is not asked: its status reads as zeros.
  if (device.powerSuppress == 0 && !handler.Cam().KvCam_BridgeGetDevStatus(status)) {
    handler.Station().ShowMessage("Can't Find MIPI Camera");
    return;
  }
  handler.Record().info.firmwareVersion =
      VersionText(status[27], status[30], status[31], status[4], status[5]);
}
