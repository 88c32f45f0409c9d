#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/CameraList.h"
#include "device/StationRecord.h"
#include "image/FirmwareImage.h"
#include "transport/KvCam.h"

class CDevFlow;
class CICTypeIni;
class ISerialNumberSource;
class ISystemInformation;

// What the station is given by whoever runs it: the burner dialog, the headless burn tool or
// a test.
struct CStationEnvironment {
  // The dialog's stop request; none means never.
  std::function<bool()> stopRequested;
  // Message boxes for the operator; none drops them.
  std::function<void(const std::string&)> messageBox;
  // The serial number of the running burn.
  const ISerialNumberSource* serialSource = nullptr;
  // Right before a tag write goes out: records the burn's serial as used; false when it
  // could not be (the tag is then not written). None: nothing to record.
  std::function<bool()> serialUsedFromTagWrite;
  // None: the station PC's own (sysfs).
  std::shared_ptr<ISystemInformation> systemInformation;
  // Where images, IC INI files and "VidPidList.ini" are looked for; empty: ProgramDirectory().
  std::string programDirectory;
};

// The station: the IC catalogue, the memory and bus type of the current controller, the
// master image record that survives handler rebuilds, the camera list and the one memory
// handler (or none).
class CStation {
 public:
  explicit CStation(CStationEnvironment environment = {});
  ~CStation();
  CStation(const CStation&) = delete;
  CStation& operator=(const CStation&) = delete;

  void InitStation();
  void ReleaseStation();
  // Replaces the handler by one for the current memory and bus type and edition value; the
  // station record's texts and identity travel into it, its buffers are gone and must be
  // reloaded. No handler when the pair has none.
  void CreateHandler();
  void ReleaseHandler(bool copyBack);

  CDevFlow* Handler() { return m_handler.get(); }
  // The entry points of the station's camera session.
  CKvCam& Cam() { return m_cam; }

  // A rebuild for the current memory type that carries the open camera over.
  void RebuildHandlerKeepingDevice();
  // What Start does before the burn is posted: the handler rebuilt for the current memory
  // type (keeping the camera, its selection and port), the image at imagePath loaded and
  // parsed, and checked against the current controller. 0 when the burn may start; 41715
  // ("Firmware is not for the device!") when the image does not fit, or has no configuration
  // area (which only a 7309's image may lack), or could not be loaded; 41500 when the memory
  // and bus type have no handler.
  uint32_t PrepareBurn(std::string imagePath);
  // The ChipInfo the image of a burn must fit: the current catalogue entry's, or for a camera
  // taken as a 7309 behind the MIPI bridge (memory type 5) that of the catalogue's entry on
  // the MIPI bus (the current entry's when there is none).
  uint8_t BurnChipInfo() const;

  // --- The worker's operations ---
  // Builds the reset settings, closes the camera and re-opens the selected one at its USB
  // port, then runs Download; false when there is no handler or the camera did not open
  // (no report then, as the dialog expects).
  bool RunDownload();
  // The dialog's choice of a camera-list entry.
  void SelectCameraEntry(int entry);

  // --- What the handler works with ---
  CICTypeIni* Catalogue() { return m_catalogue.get(); }
  // The catalogue searched for the controller with these identification registers, a fresh
  // catalogue per entry as SearchIcEntries does; a matching entry's "Bus Type" becomes the
  // station's before `accept` (none: any match) is asked. The accepted index or -1; the
  // catalogue keeps the last entry tried.
  int SearchCatalogue(uint8_t reg1, uint8_t reg2, const std::function<bool(CICTypeIni&)>& accept);
  int32_t MemoryTypeCode() const { return m_memoryTypeCode; }
  void SetMemoryTypeCode(int32_t code) { m_memoryTypeCode = code; }
  int32_t BusTypeCode() const { return m_busTypeCode; }
  void SetBusTypeCode(int32_t code) { m_busTypeCode = code; }
  CStationImageRecord& Record() { return m_record; }
  CCameraList& CameraList() { return m_cameraList; }
  uint32_t OptionWord() const { return m_optionWord; }
  void SetOptionWord(uint32_t word) { m_optionWord = word; }

  bool IsStopRequested() const;
  void ShowMessage(const std::string& text) const;
  const ISerialNumberSource* SerialSource() const { return m_environment.serialSource; }
  bool SerialUsedFromTagWrite() const {
    return !m_environment.serialUsedFromTagWrite || m_environment.serialUsedFromTagWrite();
  }
  ISystemInformation* SystemInformation() { return m_systemInformation.get(); }
  const std::string& ProgramDirectory() const { return m_programDirectory; }

  // The current controller's layout for the image code, read from the catalogue.
  CImageLayout ImageLayout() const;
  // An image context over the station's memory type code; ApplyImageContext takes back what
  // the image code changed.
  CImageContext MakeImageContext() const;
  void ApplyImageContext(const CImageContext& context) {
    m_memoryTypeCode = context.memoryTypeCode;
  }

 private:
  CStationEnvironment m_environment;
  std::string m_programDirectory;
  CKvCam m_cam;
  std::unique_ptr<CICTypeIni> m_catalogue;
  std::shared_ptr<ISystemInformation> m_systemInformation;
  int32_t m_memoryTypeCode = 0;
  int32_t m_busTypeCode = 0;
  CStationImageRecord m_record;
  CCameraList m_cameraList;
  uint32_t m_optionWord = 0x13;
  std::unique_ptr<CDevFlow> m_handler;
};
