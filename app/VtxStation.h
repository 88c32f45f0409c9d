#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "units/UnitRecord.h"

// The camera list of the last listing as the dialog shows it.
struct CCameraListSnapshot {
  std::vector<std::string> entries;  // "VID_%04X&PID_%04X&REV_%04X", in list order
  int32_t selected = -1;
  std::string manufacturer;  // of the selected camera: the burned serial by default
  // Each entry's USB location ("1-1.2"), in list order.
  std::vector<std::string> locations;
};

// The station as the worker and the dialog use it: the memory handler, its image record and
// the IC catalogue behind the operations the burner needs. Results are 1 for success and 0
// for failure; the operations report their own status messages through ReportStatus.
class IVtxStation {
 public:
  virtual ~IVtxStation() = default;

  // --- The worker's thread ---
  virtual void BuildResetSettings() = 0;
  virtual void CloseDevice() = 0;              // DEV_CloseDevice
  virtual int OpenDeviceForMultiCamera() = 0;  // Dev_OpenDeviceForMultiCamera
  // The identifier text of the open camera function; empty when none is open.
  virtual std::string OpenDeviceIdentifier() = 0;
  virtual void SetTransportFlags(uint32_t flags) = 0;
  virtual int Download() = 0;
  virtual int GetDeviceInfo() = 0;              // DEV_GetDeviceInfo
  virtual int GetDeviceListForQuillmark() = 0;  // DEV_GetDevcieListForQuillmark
  virtual int GetDeviceListAfterReset() = 0;    // DEV_GetDeviceListAfterReset
  // The dialog's choice of camera-list entry: the handler's selected index and the wanted
  // identity of the search that follows.
  virtual void SelectCameraEntry(int32_t index, const std::string& text) = 0;
  virtual void SetImagePath(const std::string& path) = 0;
  // The image check of a chosen image: -1 when the image cannot be loaded, else 1 when its
  // chip identifier fits the current controller and 0 when not. May rebuild the handler.
  virtual int CheckImage() = 0;

  // --- The thread that just ran a listing (for the detect report it posts) ---
  virtual CCameraListSnapshot CameraList() = 0;

  // --- The dialog's thread, only while the worker is idle ---
  // Start's rebuild, image load and firmware-to-controller check: 0 when the burn may go
  // on, else the failure code (41500 no handler for the memory and bus pair, 41530 an image
  // that cannot be loaded, 41715 an image for another controller).
  virtual uint32_t PrepareBurn(const std::string& firmwarePath) = 0;
  // The serial number the burn's insertion step takes.
  virtual void SetSerialNumber(const std::string& serial) = 0;
  // After PrepareBurn: the camera and the image as the unit database records them at Start
  // (whether the burn takes a serial: only serial flash and 16-bit-address EEPROM do).
  virtual CBurnStart BurnStart(const std::string& firmwarePath) = 0;
  // Called by the storage sequences right before a tag write goes out; false keeps the tag
  // from being written. None: every tag write goes out.
  virtual void SetTagWriteRecorder(std::function<bool()> recorder) = 0;

  // --- The worker's thread, at the end of a burn ---
  // The USB identity of the camera the handler holds now.
  virtual CUsbIdentity CameraIdentity() = 0;

  // --- Any thread ---
  // Tells the camera layer that the open camera's device is gone (ends a reset's wait).
  virtual void WakeCamera() = 0;
};
