#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "device/StationRecord.h"
#include "platform/DeviceEnumerator.h"

class CKvCam;
class CStation;

// The memory handler: the one flow object of the station through which every camera
// operation runs. It holds the open device and its own copy of the station's image record.
// The concrete handler class is chosen by the station's memory and bus type (HandlerFactory).
//
// The thirteen virtual operations keep their slot order; each answers 1 for success and 0 for
// failure and leaves the failure code in the station's error code. The station calls slot 0
// and slot 4; every other slot answers "Not Support!".
class CDevFlow {
 public:
  explicit CDevFlow(CStation& station);
  virtual ~CDevFlow();
  CDevFlow(const CDevFlow&) = delete;
  CDevFlow& operator=(const CDevFlow&) = delete;

  // Slot 0: parses the configuration area of one of this handler's own image buffers.
  virtual int ParseImage(const uint8_t* image, uint32_t size) = 0;
  virtual int Read();
  virtual int Erase();
  virtual int Update();
  // Slot 4: the full burn; it reports every step itself.
  virtual int Download() = 0;
  virtual int DumpCheck();
  virtual int Silence_WriteBin(const std::string& imagePath);
  virtual int Silence_WriteSNBin(const std::string& imagePath, const std::string& serialNumber);
  virtual int Silence_ReadBin(const std::string& outputPath);
  virtual int Silence_VerifyBin(const std::string& imagePath);
  virtual int Silence_ReadText(const std::string& outputPath);
  virtual int Silence_Erase(int reset);
  virtual int Silence_DumpCheck(const std::string& imagePath);

  // The handler's class name, as traced.
  virtual const char* ClassName() const = 0;

  // --- Discovery and opening ---
  int MP_OpenDevice(int index, DevInst& device);
  int Dev_OpenDeviceForMultiCamera();
  int DEV_CloseDevice();
  int DEV_GetDeviceInfo();
  int DEV_GetDevcieListForQuillmark();
  int DEV_GetDeviceListAfterReset();
  int SelectCamera();
  int SelectMipiCamera();
  int IdentifyImage(uint8_t reg1, uint8_t reg2);
  // Rebuilds the device information texts without a detect report.
  void RefreshDeviceInfo();

  // --- Mode switching ---
  // The station reset settings from config.ini: the option word, the reset mode, GPIO.
  void BuildResetSettings();
  int MP_ResetToRomCode();
  int MP_OpenRomDevice();
  // The same for a 7309 behind the MIPI bridge (Mp7309RomDevice.cpp).
  int MP_Open7309RomDevice();
  // kind 7: into the update (ROM) code with `parameter`; kind 9: restart from the boot code,
  // which runs the code in storage.
  int ResetDevice(int kind, uint16_t parameter);
  int IsCacheMode();

  // --- State ---
  DevInst Device() const { return m_device; }
  void SetDevice(DevInst device) { m_device = device; }
  CStationImageRecord& Record() { return m_record; }
  const CStationImageRecord& Record() const { return m_record; }
  const std::string& FoundImagePath() const { return m_foundImagePath; }
  void SetFoundImagePath(std::string path) { m_foundImagePath = std::move(path); }
  uint32_t TransportFlags() const { return m_transportFlags; }
  void SetTransportFlags(uint32_t flags) { m_transportFlags = flags; }
  uint8_t ResetMode() const { return m_resetMode; }
  bool Gpio() const { return m_gpio; }
  int32_t OtpUsedBytes() const { return m_otpUsedBytes; }
  void SetOtpUsedBytes(int32_t bytes) { m_otpUsedBytes = bytes; }
  int32_t Spare() const { return m_spare; }
  // A fresh read-back buffer of `size` bytes in the image record; nullopt when there is no
  // memory for it (the old buffer is then kept).
  std::optional<std::span<uint8_t>> ReplaceReadBackBuffer(size_t size);
  // The bridge's power control is switched for this camera.
  bool PowerControlApplies() const;

  CStation& Station() { return m_station; }
  // The camera session's entry points.
  CKvCam& Cam();

 protected:
  // Sets the error code to 41500 ("Not Support!") and answers 0.
  static int NotSupported();
  // The image parse shared by every handler; the flash handlers skip it on the MIPI bus.
  int ParseOwnImage(const uint8_t* image, uint32_t size);
  // The pre-burn step of the serial-number burner: the station's serial number into the image
  // buffer. Posts 41713 when it cannot be put in; the image is then unchanged.
  bool InsertSerialNumber();
  // A fresh read-back buffer of the image's size; posts 41708 when there is no memory for it.
  bool ReplaceReadBackForImage();
  // With memory type 6 the bytes the camera's OTP already holds are counted when it is
  // selected, whichever handler the station holds then (OtpDownload.cpp).
  virtual void ComputeOtpUsedBytes();

 private:
  void CloseCamera();
  void BuildDeviceInfoTexts();
  void Build7309InfoTexts();
  void CheckVidPidList();
  bool ReadStatusRecord(uint8_t* status);

  CStation& m_station;
  DevInst m_device = 0;
  CStationImageRecord m_record;
  std::string m_foundImagePath;
  int32_t m_otpUsedBytes = 0;
  int32_t m_spare = 0;
  uint32_t m_transportFlags = 0;
  uint8_t m_resetMode = 0;
  bool m_gpio = false;
};
