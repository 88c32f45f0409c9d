#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/VtxStation.h"
#include "device/Station.h"
#include "image/SerialInsertion.h"

// The burner's station: the device layer's station with its one memory handler, behind the
// operations the worker and the dialog use. It is also the serial-number source of the burn:
// the dialog sets the number at Start, the worker's insertion step reads it.
class CQuillmarkStation final : public IVtxStation, public ISerialNumberSource {
 public:
  explicit CQuillmarkStation(std::string programDirectory);

  // Where the station's boxes for the operator go, from whichever thread it runs on (the
  // dialog queues them); none drops them.
  void SetMessageBox(std::function<void(const std::string&)> messageBox);

  CStation& Station() { return m_station; }

  void BuildResetSettings() override;
  void CloseDevice() override;
  int OpenDeviceForMultiCamera() override;
  std::string OpenDeviceIdentifier() override;
  void SetTransportFlags(uint32_t flags) override;
  int Download() override;
  int GetDeviceInfo() override;
  int GetDeviceListForQuillmark() override;
  int GetDeviceListAfterReset() override;
  void SelectCameraEntry(int32_t index, const std::string& text) override;
  void SetImagePath(const std::string& path) override;
  int CheckImage() override;
  CCameraListSnapshot CameraList() override;
  uint32_t PrepareBurn(const std::string& firmwarePath) override;
  void SetSerialNumber(const std::string& serial) override;
  CBurnStart BurnStart(const std::string& firmwarePath) override;
  void SetTagWriteRecorder(std::function<bool()> recorder) override;
  CUsbIdentity CameraIdentity() override;
  void WakeCamera() override;

  std::string SerialNumber() const override;

 private:
  CStationImageRecord& Record();
  // The handler's own image loaded and parsed: true when a configuration area was found.
  bool LoadAndParseImage();

  std::string m_programDirectory;
  CStation m_station;
  void ShowMessage(const std::string& text);
  bool TagWriteGoesOut();
  // "Load File Data Fail!" with the path and why it cannot be read, in a box.
  void ShowImageFileProblem(const std::string& path);

  std::mutex m_boxMutex;
  std::function<void(const std::string&)> m_messageBox;
  std::function<bool()> m_tagWriteRecorder;
  mutable std::mutex m_serialMutex;
  std::string m_serialNumber;
};
