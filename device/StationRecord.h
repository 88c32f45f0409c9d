#pragma once

#include <cstdint>
#include <string>

#include "image/ImageRecord.h"

// Who the open camera is, as read when it was opened and when it was selected.
struct CDeviceIdentity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t rev = 0;
  std::string manufacturer;      // the USB manufacturer string: the burned serial by default
  std::string usbSerial;         // the USB serial-number string
  std::string vidPidText;        // "VID_%04X&PID_%04X"
  std::string vidPidRevText;     // "VID_%04X&PID_%04X&REV_%04X"
  std::string nameIdentityText;  // "%s&%s": friendly name and the VID/PID/REV text
  // Together they name the physical USB port of the camera.
  uint32_t portAddress = 0;
  uint32_t parent = 0;
  uint8_t reg1 = 0;
  uint8_t reg2 = 0;
  // The entry chosen in the dialog's camera list; -1 when none. Survives handler rebuilds.
  int32_t selectedIndex = -1;
  // 1 unless vendor code was running: the tool did not switch the camera into ROM itself.
  int32_t noReset = 1;
  int32_t route7309 = 0;      // the open camera is the MIPI bridge in front of a 7309
  int32_t powerSuppress = 0;  // the bridge's power control must not be switched
  int32_t compareFailed = 0;
  std::string otpSpaceText;
  // "VID_%.4X&PID_%.4X&REV_%.4X" of the identified image's configuration area.
  std::string imageIdentityText;
};

// The device information texts shown to the operator.
struct CDeviceInfoTexts {
  std::string state;
  std::string firmwareVersion;
  std::string firmwareVersion2;
  std::string vendorCode;
  std::string memoryPart;
  std::string usbSpeed;
  std::string boardProduct;
  int32_t configValid = 0;
  int32_t bulkEndpoint = 0;
};

// The station's image record: the loaded image with its buffers, and the open device's
// identity and information texts. The station keeps the master copy across handler rebuilds;
// each handler works on its own copy.
struct CStationImageRecord {
  CImageRecord image;
  CDeviceIdentity device;
  CDeviceInfoTexts info;
};

// Copies every text and number of `from` into `to` and moves the buffers: exactly one record
// owns the image bytes at any time, so no buffer is ever freed twice or used after a free.
void HandOverRecord(CStationImageRecord& from, CStationImageRecord& to);

// Frees the image, copy and read-back buffers (and forgets the parse result, which pointed
// into them); texts, numbers and identity stay.
void FreeRecordBuffers(CStationImageRecord& record);
