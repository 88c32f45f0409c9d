/*
 * Carries the dialog's and the worker's requests to the burner station, mostly by passing them to
 * the memory handler it holds at that moment. There may be no handler, and CheckImage and
 * PrepareBurn can put a new one in its place, so the methods look it up at each call and have an
 * answer ready without one. PrepareBurn loads and parses the image into the new handler's record
 * and must come before BurnStart and Download. The message box, the tag-write recorder and the
 * serial are set from outside, under mutexes, because more than one thread uses them.
 */
#include "app/QuillmarkStation.h"

#include <filesystem>

#include "app/ImageDigest.h"
#include "app/ImageProblem.h"
#include "app/LumicarveApp.h"
#include "app/ThreadFlag.h"
#include "app/UnitBurnRecord.h"
#include "base/StatusCodes.h"
#include "base/StatusOutput.h"
#include "base/StatusTable.h"
#include "base/Trace.h"
#include "device/DevFlow.h"
#include "device/ICTypeIni.h"
#include "device/IcRegisters.h"
#include "image/FirmwareImage.h"
#include "transport/KvCam.h"

namespace {

// The image check's reading of a configuration-area header: the signature 0xA5 in byte 1
// and one of the storage kinds in byte 0.
bool HasConfigHeader(const std::vector<uint8_t>& image, size_t offset) {
  // Both header bytes must lie inside the image: offset 16 needs at least 18 bytes.
  if (offset + 2 > image.size()) return false;
  if (image[offset + 1] != 0xA5) return false;
  switch (image[offset]) {
    case 0x55:
    case 0x12:
    case 0x11:
    case 0x40:
    case 0x60:
      return true;
    default:
      return false;
  }
}

}  // namespace

// m_programDirectory must be declared before m_station, because it copies the parameter that the
// lambda then moves away. The callbacks hold this object and go through its own methods, so the
// box and the recorder can be set or changed after the station is built.
CQuillmarkStation::CQuillmarkStation(std::string programDirectory)
    : m_programDirectory(programDirectory), m_station([&] {
        CStationEnvironment environment;
        environment.stopRequested = [] { return IsStopRequested() != 0; };
        environment.messageBox = [this](const std::string& text) { ShowMessage(text); };
        environment.serialSource = this;
        environment.serialUsedFromTagWrite = [this] { return TagWriteGoesOut(); };
        environment.programDirectory = std::move(programDirectory);
        return environment;
      }()) {}

void CQuillmarkStation::SetMessageBox(std::function<void(const std::string&)> messageBox) {
  std::lock_guard lock(m_boxMutex);
  m_messageBox = std::move(messageBox);
}

// The function is copied under the lock and called without it. A box can wait long for the
// operator, and a held m_boxMutex would block SetMessageBox and the tag-write recorder, which
// share it. With no box set, the text is dropped.
void CQuillmarkStation::ShowMessage(const std::string& text) {
  std::function<void(const std::string&)> messageBox;
  {
    std::lock_guard lock(m_boxMutex);
    messageBox = m_messageBox;
  }
  if (messageBox) messageBox(text);
}

// The handler's record counts while there is a handler, else the station's own. Do not keep the
// reference across CreateHandler: copy out what is needed and ask again afterwards.
CStationImageRecord& CQuillmarkStation::Record() {
  return m_station.Handler() ? m_station.Handler()->Record() : m_station.Record();
}

void CQuillmarkStation::BuildResetSettings() {
  if (CDevFlow* handler = m_station.Handler()) handler->BuildResetSettings();
}

void CQuillmarkStation::CloseDevice() {
  if (CDevFlow* handler = m_station.Handler()) handler->DEV_CloseDevice();
}

int CQuillmarkStation::OpenDeviceForMultiCamera() {
  CDevFlow* handler = m_station.Handler();
  return handler ? handler->Dev_OpenDeviceForMultiCamera() : 0;
}

// Empty without a handler, an open device or an enumerator, and when the lookup fails, so that a
// caller has one value to test for no camera.
std::string CQuillmarkStation::OpenDeviceIdentifier() {
  CDevFlow* handler = m_station.Handler();
  IDeviceEnumerator* enumerator = m_station.Cam().KvCam_Environment().enumerator;
  if (!handler || handler->Device() == 0 || !enumerator) return {};
  UsbCameraFunction function;
  if (enumerator->GetCameraFunction(handler->Device(), function) != 0) return {};
  return function.identifier;
}

void CQuillmarkStation::SetTransportFlags(uint32_t flags) {
  if (CDevFlow* handler = m_station.Handler()) handler->SetTransportFlags(flags);
}

int CQuillmarkStation::Download() {
  CDevFlow* handler = m_station.Handler();
  if (!handler) {
    // There is no handler to record a failure, so the code is set here.
    SetErrorCode(kNotSupport);
    return 0;
  }
  return handler->Download();
}

// Without a handler (a controller on a bus this station has no handler for) the listings
// still answer, so that the dialog does not wait for them.
int CQuillmarkStation::GetDeviceInfo() {
  if (CDevFlow* handler = m_station.Handler()) return handler->DEV_GetDeviceInfo();
  ReportStatus(kMsgDetect, 0, 0);
  return 0;
}

int CQuillmarkStation::GetDeviceListForQuillmark() {
  if (CDevFlow* handler = m_station.Handler()) return handler->DEV_GetDevcieListForQuillmark();
  ReportStatus(kMsgDetect, kDetectDeviceFail, 0);
  return 0;
}

int CQuillmarkStation::GetDeviceListAfterReset() {
  if (CDevFlow* handler = m_station.Handler()) return handler->DEV_GetDeviceListAfterReset();
  ReportStatus(kMsgDetect, kDetectDeviceFail, 0);
  return 0;
}

void CQuillmarkStation::SelectCameraEntry(int32_t index, const std::string& text) {
  m_station.SelectCameraEntry(index);
  m_station.CameraList().SetEntryText(text);
}

void CQuillmarkStation::SetImagePath(const std::string& path) { Record().image.imagePath = path; }

bool CQuillmarkStation::LoadAndParseImage() {
  CDevFlow* handler = m_station.Handler();
  if (!handler) return false;
  CImageRecord& image = handler->Record().image;
  if (!LoadImage(image, m_programDirectory)) return false;
  // An empty image counts as a failure before ParseImage is given its data pointer.
  if (image.image.empty()) return false;
  return handler->ParseImage(image.image.data(), uint32_t(image.image.size())) != 0;
}

// Gives 1 when the image's chip identifier fits the controller, 0 when it does not or there is no
// catalogue entry or handler to check with, and -1 when no handler exists at the start or the file
// cannot be loaded. The check can change the station: the search may settle on another storage
// kind, and the handler is then replaced.
int CQuillmarkStation::CheckImage() {
  CTraceScope trace("CQuillmarkStation::CheckImage");
  CDevFlow* handler = m_station.Handler();
  if (!handler) return -1;
  CImageRecord& loaded = handler->Record().image;
  if (!LoadImage(loaded, m_programDirectory) || loaded.image.empty()) {
    ShowImageFileProblem(loaded.imagePath);
    return -1;
  }

  // The low byte alone decides: 0x0105 takes this branch just as 0x0005 does.
  if ((m_station.MemoryTypeCode() & 0xFF) == 5) {
    // A camera taken as the 7309 behind the MIPI bridge: its registers are the bridge's, so
    // the catalogue search would find the bridge's controller and make the camera one of
    // its storage. The image is checked against the 7309's entry, as Start does.
    handler->ParseImage(loaded.image.data(), uint32_t(loaded.image.size()));
    // Parsing can put the SPI flash named by the image in place of this type, so 5 is written back
    // before the check.
    m_station.SetMemoryTypeCode(5);
    return CheckFirmwareForController(handler->Record().image.chipId, m_station.BurnChipInfo()) == 0
               ? 1
               : 0;
  }
  const uint8_t reg1 = handler->Record().device.reg1;
  const uint8_t reg2 = handler->Record().device.reg2;
  // An entry is accepted when the image reaches its ConfigAddress, has a header there or at offset
  // 0, and parses. With ConfigAddress 4096, an image of 4000 bytes is turned down by the size
  // test; one of exactly 4096 bytes passes it, has no room for a header at 4096 and depends on the
  // one at 0.
  const int found = m_station.SearchCatalogue(reg1, reg2, [&](CICTypeIni& entry) {
    int32_t configAddress = 0;
    entry.ReadVendorInfo("ConfigAddress", configAddress);
    const std::vector<uint8_t>& image = handler->Record().image.image;
    // Through uint32_t a value of -1 becomes 4294967295, so the size test turns down an image
    // shorter than that.
    const size_t address = uint32_t(configAddress);
    if (image.size() < address) return false;
    if (!HasConfigHeader(image, address) && !HasConfigHeader(image, 0)) return false;
    return handler->ParseImage(image.data(), uint32_t(image.size())) != 0;
  });

  if (found >= 0 && m_station.MemoryTypeCode() != 0) {
    // Another storage kind: a handler of its own, on the same camera and image.
    const DevInst device = handler->Device();
    const std::string path = handler->Record().image.imagePath;
    // The device and the image path were copied out above because the new handler's record does
    // not take them over. They are put back below, and the image is loaded and parsed again into
    // that record.
    m_station.CreateHandler();
    handler = m_station.Handler();
    if (!handler) return 0;
    handler->SetDevice(device);
    handler->Record().image.imagePath = path;
    LoadAndParseImage();
  }

  // Both are looked up again, since the search may have changed the entry and the handler may be a
  // new one.
  const CICTypeIni* catalogue = m_station.Catalogue();
  if (!catalogue || !m_station.Handler()) return 0;
  return catalogue->CheckFirmware(m_station.Handler()->Record().image.chipId) == 0 ? 1 : 0;
}

// The snapshot holds copies, so the dialog can show it after the station's list has changed.
CCameraListSnapshot CQuillmarkStation::CameraList() {
  CCameraListSnapshot snapshot;
  snapshot.entries = m_station.CameraList().Texts();
  snapshot.locations = m_station.CameraList().Locations();
  snapshot.selected = m_station.CameraList().Current();
  snapshot.manufacturer = Record().device.manufacturer;
  return snapshot;
}

// Builds a new handler, loads the image from disk again and compares its chip with the controller;
// the result is 0 or the status code that OnStart reports as a FAIL. The chip information and the
// storage kind are read first because parsing can change the type, and the device and selected
// index because they would be lost with the old handler.
uint32_t CQuillmarkStation::PrepareBurn(const std::string& firmwarePath) {
  CTraceScope trace("CQuillmarkStation::PrepareBurn");
  const uint8_t chipInfo = m_station.BurnChipInfo();
  const bool mipi7309 = (m_station.MemoryTypeCode() & 0xFF) == 5;
  CDevFlow* old = m_station.Handler();
  const DevInst device = old ? old->Device() : 0;
  const int32_t selected = Record().device.selectedIndex;

  m_station.CreateHandler();
  CDevFlow* handler = m_station.Handler();
  if (!handler) {
    TraceFailure(trace, "no memory handler for this memory and bus type");
    SetErrorCode(kNotSupport);
    return kNotSupport;
  }
  handler->SetDevice(device);
  handler->Record().device.selectedIndex = selected;
  handler->Record().image.imagePath = firmwarePath;
  CImageRecord& image = handler->Record().image;
  if (!LoadImage(image, m_programDirectory) || image.image.empty()) {
    // The chip identifier left from an earlier image would let the burn go on without one.
    TraceFailure(trace, "the image cannot be loaded");
    ShowImageFileProblem(firmwarePath);
    return kLoadFileDataFail;
  }
  handler->ParseImage(image.image.data(), uint32_t(image.image.size()));
  // The 7309's image names the SPI flash it boots from: the camera stays a 7309.
  if (mipi7309) m_station.SetMemoryTypeCode(5);

  const CImageRecord& parsed = handler->Record().image;
  if (CheckFirmwareForController(parsed.chipId, chipInfo) != 0) {
    int32_t configAddress = 0;
    if (CICTypeIni* catalogue = m_station.Catalogue())
      catalogue->ReadVendorInfo("ConfigAddress", configAddress);
    // The registers name the controller for the box; the chip information stands in when they give
    // no name.
    std::string controller = ControllerOfRegisters(Record().device.reg1, Record().device.reg2);
    if (controller.empty()) controller = ChipText(chipInfo);
    // chipId is used only after a parse that succeeded, since it may otherwise be left from an
    // earlier image. Failing that, an area found anywhere in the image supplies the chip, and
    // without one the box gets the image size and the expected address instead.
    std::optional<uint8_t> imageChip;
    if (parsed.parseResult)
      imageChip = parsed.chipId;
    else
      imageChip = ChipOfAnyArea(parsed.image);
    ShowMessage(std::string(StatusText(kFirmwareIsNotForTheDevice)) + " " +
                (imageChip ? ChipMismatchText(*imageChip, controller)
                           : NoAreaText(parsed.image.size(), uint32_t(configAddress), controller)));
    return kFirmwareIsNotForTheDevice;
  }
  return 0;
}

void CQuillmarkStation::ShowImageFileProblem(const std::string& path) {
  const std::string problem = ImageFileProblem(path);
  // The file is looked at anew here, so a load that failed may leave no problem to name; the
  // general wording then fills the gap.
  ShowMessage(std::string(StatusText(kLoadFileDataFail)) + " " + path + ": " +
              (problem.empty() ? "it cannot be read" : problem));
}

void CQuillmarkStation::SetSerialNumber(const std::string& serial) {
  std::lock_guard lock(m_serialMutex);
  m_serialNumber = serial;
}

// Gathers what the unit's record says about a burn before it starts. It reads the camera, storage
// kind and handler as PrepareBurn left them, so it must follow that call.
CBurnStart CQuillmarkStation::BurnStart(const std::string& firmwarePath) {
  CBurnStart start;
  const CCameraList& cameras = m_station.CameraList();
  const std::vector<std::string> locations = cameras.Locations();
  const int current = cameras.Current();
  // No selection, or an index beyond the known locations, leaves the location empty.
  if (current >= 0 && size_t(current) < locations.size()) start.location = locations[current];
  const CDeviceIdentity& device = Record().device;
  // Port address 3 under parent 12 gives "port 3 hub 12".
  start.port =
      "port " + std::to_string(device.portAddress) + " hub " + std::to_string(device.parent);
  start.before = {device.vid, device.pid, device.rev};
  const CSnSettings sn = ReadSnSettings();
  start.presentedSerial =
      PresentedSerial(device.manufacturer, device.usbSerial, sn.snAddress, sn.snFunction);
  if (CICTypeIni* catalogue = m_station.Catalogue()) {
    // Must run before IcName is read; if the name is still empty, the entry's current name is
    // recorded.
    catalogue->ReadIcName();
    start.controller = catalogue->IcName().empty() ? catalogue->CurrentName() : catalogue->IcName();
  }
  const int32_t memoryType = m_station.MemoryTypeCode() & 0xFF;
  start.storageKind = StorageKindName(memoryType);
  start.takesSerial = StorageTakesSerial(memoryType);
  start.imageName = std::filesystem::path(firmwarePath).filename().string();
  std::string error;
  start.imageSha256 = FileSha256Hex(firmwarePath, error);
  if (start.imageSha256.empty()) {
    // PrepareBurn loaded it; the image in memory is the one burned.
    if (CDevFlow* handler = m_station.Handler())
      start.imageSha256 = Sha256Hex(handler->Record().image.image);
  }
  start.programVersion = ProgramFileVersion();
  return start;
}

void CQuillmarkStation::SetTagWriteRecorder(std::function<bool()> recorder) {
  std::lock_guard lock(m_boxMutex);
  m_tagWriteRecorder = std::move(recorder);
}

// Without a recorder the answer is true, so a tag write does not depend on a dialog being there;
// with one, its answer counts. It is called outside the lock because a recorder that led back to
// ShowMessage would wait for the same mutex.
bool CQuillmarkStation::TagWriteGoesOut() {
  std::function<bool()> recorder;
  {
    std::lock_guard lock(m_boxMutex);
    recorder = m_tagWriteRecorder;
  }
  return !recorder || recorder();
}

// Reads the record as it stands at the call, so the result can differ from the identity BurnStart
// stored once the record has been filled anew.
CUsbIdentity CQuillmarkStation::CameraIdentity() {
  const CDeviceIdentity& device = Record().device;
  return {device.vid, device.pid, device.rev};
}

// Returns a copy made under the lock, so that a reader on the worker's thread cannot meet a string
// the dialog is just replacing.
std::string CQuillmarkStation::SerialNumber() const {
  std::lock_guard lock(m_serialMutex);
  return m_serialNumber;
}

// The dialog calls this from its own thread while the worker is in a burn, to end the wait for a
// camera that has been pulled out.
void CQuillmarkStation::WakeCamera() { m_station.Cam().KvCam_Wake(); }
