// The camera list, the search for the selected camera, its opening and closing.

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/DevFlow.h"
#include "device/DevInfoFormat.h"
#include "device/ICTypeIni.h"
#include "device/IcRegisters.h"
#include "device/Mp7309Info.h"
#include "device/Station.h"
#include "platform/Clock.h"
#include "transport/KvCam.h"

namespace {

// Serves both as list text and as search key after a reset, so both places must use this one
// constant.
constexpr const char* kMipiCameraText = "MIPI Camera";

// The storage kinds a configuration area header may name.
bool IsAcceptedStorageKind(uint8_t kind, bool alsoStartOfImage) {
  switch (kind) {
    case 0x55:
    case 0x12:
    case 0x11:
    case 0x40:
    case 0x60:
      return true;
    case 0x61:
      return alsoStartOfImage;
    default:
      return false;
  }
}

bool HasValidHeaderAt(const std::vector<uint8_t>& image, size_t offset, bool alsoStartOfImage) {
  // The offset is tested first because the unsigned subtraction would wrap for an offset past the
  // end. Six bytes must remain although only two are examined: in an image of 0x1000 bytes, offset
  // 0xFFB leaves five and is refused.
  if (offset >= image.size() || image.size() - offset < 6) return false;
  return image[offset + 1] == 0xA5 && IsAcceptedStorageKind(image[offset], alsoStartOfImage);
}

std::string UpperCased(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 0x7F can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void CDevFlow::CloseCamera() {
  Cam().KvCam_Close();
  // A zero m_device means closed; the list functions return early while it is nonzero.
  m_device = 0;
}

// On success the camera stays open and the caller has to close it. A stop request returns 0 before
// anything is closed or device is changed; the other failures leave device at 0.
int CDevFlow::MP_OpenDevice(int index, DevInst& device) {
  CTraceScope trace("CDevFlow::MP_OpenDevice");
  if (m_station.IsStopRequested()) return 0;
  Cam().KvCam_Close();
  device = 0;
  const DevInst opened = Cam().KvCam_OpenFirst(index);
  if (opened == 0) {
    TraceFailure(trace, ("MP_OpenDevice Fail " + std::to_string(index)).c_str());
    // Gives the bus a short pause before the caller goes on to the next index.
    GetClock().SleepMs(128);
    return 0;
  }
  if (Cam().KvCam_IsRejected()) {
    Cam().KvCam_Close();
    return 0;
  }
  device = opened;
  return 1;
}

// Opens every camera in turn to list it and selects the one at the remembered port and parent. If
// none is there, a second pass selects the first camera that opens and remembers its place
// instead. Each camera is closed again before the next one, so none is open on return.
int CDevFlow::DEV_GetDevcieListForQuillmark() {
  CTraceScope trace("CDevFlow::DEV_GetDevcieListForQuillmark");
  if (m_device != 0) return 0;
  CCameraList& list = m_station.CameraList();
  const int count = static_cast<int>(Cam().KvCam_GetCount());
  int selected = -1;
  m_record.device.selectedIndex = -1;
  list.Clear();

  // With "MIPI Camera" set, a camera that answers as the MIPI bridge is listed as
  // "MIPI Camera" and taken as the 7309 behind it, as the search after a reset finds it;
  // otherwise nothing could ever select it as a 7309.
  const bool mipiCamera = ConfigInt("MIPI Camera", 0) != 0;
  // Asks the camera that is open at the moment, so it may only be called between MP_OpenDevice and
  // CloseCamera.
  const auto takenAsMipi = [this, mipiCamera] {
    return mipiCamera && Cam().KvCam_GetMipiMode() != 0;
  };
  const uint32_t rememberedPort = list.RememberedPort();
  const uint32_t rememberedParent = list.RememberedParent();
  for (int i = 0; i < count; ++i) {
    // A camera that does not open gets no entry, so list positions and camera indexes can differ:
    // if camera 0 fails and camera 1 opens, entry 0 belongs to camera 1. That is why i is handed
    // to Append.
    if (!MP_OpenDevice(i, m_device)) continue;
    uint32_t port = 0;
    DevInst parent = 0;
    Cam().KvCam_GetPortAndParent(m_device, &port, &parent);
    uint16_t vid = 0, pid = 0, rev = 0;
    std::string manufacturer;
    Cam().KvCam_GetIds(&vid, &pid, &rev, &manufacturer);
    const bool mipi = takenAsMipi();
    std::string text = mipi ? kMipiCameraText : VidPidRevText(vid, pid, rev);
    std::string location;
    Cam().KvCam_GetLocation(&location);
    if (port == rememberedPort && parent == rememberedParent) {
      // The entry is appended further down, so the count at this point is the position it will
      // get.
      selected = list.Count();
      m_record.device.selectedIndex = selected;
      // Selecting reads from the camera and therefore has to come before CloseCamera.
      if (mipi)
        SelectMipiCamera();
      else
        SelectCamera();
    }
    CloseCamera();
    list.Append(std::move(text), i, std::move(location));
  }

  if (selected < 0) {
    list.Forget();
    for (int i = 0; i < count; ++i) {
      if (!MP_OpenDevice(i, m_device)) continue;
      uint32_t port = 0;
      DevInst parent = 0;
      Cam().KvCam_GetPortAndParent(m_device, &port, &parent);
      list.Remember(port, parent);
      // The first camera to open is entry 0, provided the same cameras open as on the first pass.
      selected = 0;
      m_record.device.selectedIndex = 0;
      if (takenAsMipi())
        SelectMipiCamera();
      else
        SelectCamera();
      CloseCamera();
      break;
    }
  }

  // The bound also protects the indexing of Texts() below.
  if (selected >= 0 && selected < list.Count()) {
    list.SetCurrent(selected);
    // DEV_GetDeviceListAfterReset later compares cameras with this text.
    list.SetEntryText(list.Texts()[static_cast<size_t>(selected)]);
    ReportStatus(kMsgDetect, kCheckDeviceInfoSucceed, 0);
    return 1;
  }
  // A camera that opened only on the second pass has no list entry to select.
  m_record.device.selectedIndex = -1;
  ReportStatus(kMsgDetect, kDetectDeviceFail, 0);
  return 0;
}

// Finds the selected camera again by its text, because a reset can change its index and port. The
// search runs upward from the index stored for the entry. A match updates the entry, the identity
// and the remembered place, and the camera is closed again before returning.
int CDevFlow::DEV_GetDeviceListAfterReset() {
  CTraceScope trace("CDevFlow::DEV_GetDeviceListAfterReset");
  if (m_device != 0) return 0;
  const int selected = m_record.device.selectedIndex;
  if (selected < 0) {
    ReportStatus(kMsgDetect, kDetectDeviceFail, 0);
    return 0;
  }
  CCameraList& list = m_station.CameraList();
  const std::string wanted = list.EntryText();
  int start = list.CameraIndexOf(selected);
  // An entry without a stored camera index falls back to its own list position.
  if (start < 0) start = selected;
  const bool mipiCamera = ConfigInt("MIPI Camera", 0) != 0;

  const int count = static_cast<int>(Cam().KvCam_GetCount());
  for (int i = start; i < count; ++i) {
    if (!MP_OpenDevice(i, m_device)) continue;
    uint16_t vid = 0, pid = 0, rev = 0;
    std::string manufacturer;
    Cam().KvCam_GetIds(&vid, &pid, &rev, &manufacturer);
    std::string text = VidPidRevText(vid, pid, rev);
    if (mipiCamera && Cam().KvCam_GetMipiMode() != 0) text = kMipiCameraText;
    if (text != wanted) {
      CloseCamera();
      continue;
    }

    // Later searches start from the new index: an entry found at 3 instead of 1 is looked for from
    // 3 on.
    list.SetCameraIndex(selected, i);
    uint32_t port = 0;
    DevInst parent = 0;
    Cam().KvCam_GetPortAndParent(m_device, &port, &parent);
    m_record.device.portAddress = port;
    m_record.device.parent = parent;
    // Dev_OpenDeviceForMultiCamera matches by this place, so it has to follow the camera.
    list.Remember(port, parent);
    if (text == kMipiCameraText)
      SelectMipiCamera();
    else
      SelectCamera();
    if (ConfigInt("CheckVIDPID_INI", 0) != 0) CheckVidPidList();
    CloseCamera();
    ReportStatus(kMsgDetect, kCheckDeviceInfoSucceed, 0);
    return 1;
  }
  ReportStatus(kMsgDetect, kDetectDeviceFail, 0);
  return 0;
}

void CDevFlow::CheckVidPidList() {
  const std::string path = m_station.ProgramDirectory() + "VidPidList.ini";
  std::error_code error;
  // The error_code overload reports trouble through its argument instead of throwing.
  if (!std::filesystem::exists(path, error)) {
    m_station.ShowMessage(path + " does not exist");
    return;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) m_station.ShowMessage("Fail to open file " + path);
}

// Leaves the selected camera open on success, for DEV_CloseDevice to end. A camera that is already
// open counts as success at once.
int CDevFlow::Dev_OpenDeviceForMultiCamera() {
  CTraceScope trace("CDevFlow::Dev_OpenDeviceForMultiCamera");
  if (m_device != 0) return 1;
  const int selected = m_record.device.selectedIndex;
  if (selected < 0) {
    ReportStatus(kMsgDetect, kDetectDeviceFail, 0);
    return 0;
  }
  CCameraList& list = m_station.CameraList();
  const uint32_t wantedPort = list.RememberedPort();
  const uint32_t wantedParent = list.RememberedParent();
  int start = list.CameraIndexOf(selected);
  if (start < 0) start = selected;

  const int count = static_cast<int>(Cam().KvCam_GetCount());
  for (int i = start; i < count; ++i) {
    if (!MP_OpenDevice(i, m_device)) continue;
    uint32_t port = 0;
    DevInst parent = 0;
    Cam().KvCam_GetPortAndParent(m_device, &port, &parent);
    m_record.device.portAddress = port;
    m_record.device.parent = parent;
    // Matched by place and not by text, which tells two cameras with the same ids apart.
    if (port == wantedPort && parent == wantedParent) {
      if (PowerControlApplies()) {
        TraceLine(trace, "UVC_SetPowerControlLib");
        // The camera is given a second after this command before the caller uses it;
        // DEV_CloseDevice sends the matching command with 2.
        Cam().KvCam_SetPowerMipi(3, m_transportFlags);
        GetClock().SleepMs(1000);
      }
      return 1;
    }
    CloseCamera();
  }
  return 0;
}

int CDevFlow::DEV_CloseDevice() {
  CTraceScope trace("CDevFlow::DEV_CloseDevice");
  // The power command needs the open camera, so it precedes the close.
  if (PowerControlApplies()) {
    TraceLine(trace, "UVC_SetPowerControlLib");
    Cam().KvCam_SetPowerMipi(2, m_transportFlags);
  }
  CloseCamera();
  return 1;
}

int CDevFlow::DEV_GetDeviceInfo() {
  CTraceScope trace("CDevFlow::DEV_GetDeviceInfo");
  RefreshDeviceInfo();
  ReportStatus(kMsgDetect, 0, 0);
  return 1;
}

void CDevFlow::RefreshDeviceInfo() {
  // Type 5 is the code SelectMipiCamera sets for a 7309.
  if ((m_station.MemoryTypeCode() & 0xFF) == 5)
    Build7309InfoTexts();
  else
    BuildDeviceInfoTexts();
}

// Reads the identification registers, identifies the image if a path is set, then rebuilds the
// texts. The result speaks only of the image: it is 1 when no path is set.
int CDevFlow::SelectCamera() {
  CTraceScope trace("CDevFlow::SelectCamera");
  const uint32_t flags = m_transportFlags;
  IcIdentificationReader reader;
  // Without an open camera the reader stays empty, so no memory read is attempted through it.
  if (m_device != 0) {
    reader = [this, flags](std::array<uint8_t, 2>& bytes) {
      return Cam().KvCam_ReadMem(kIcIdentificationAddress, 2, bytes.data(), nullptr, nullptr,
                                 flags) == 1;
    };
  }
  const CIcRegisters registers = ReadIcRegisters(reader);
  m_record.device.reg1 = registers.reg1;
  m_record.device.reg2 = registers.reg2;
  int result = 1;
  // Comes before the refresh because the refresh draws on the station's catalogue entry and on the
  // size of the loaded image.
  if (!m_record.image.imagePath.empty()) result = IdentifyImage(registers.reg1, registers.reg2);
  RefreshDeviceInfo();
  if ((m_station.MemoryTypeCode() & 0xFF) == 6) ComputeOtpUsedBytes();
  return result;
}

// Looks for a usable 7309 image in the program folder and returns whether one was found. Memory
// type 5 is set in either case.
int CDevFlow::SelectMipiCamera() {
  CTraceScope trace("CDevFlow::SelectMipiCamera");
  // Called directly, since RefreshDeviceInfo picks these texts only once the type code is 5, which
  // happens at the end.
  Build7309InfoTexts();
  Check7309Version(*this);

  // The first image of the program folder that loads and parses is the 7309's.
  int result = 0;
  std::vector<std::filesystem::path> images;
  std::error_code error;
  // With the error_code forms an unreadable folder ends the walk instead of throwing, and leaves
  // the list empty or partial.
  for (std::filesystem::directory_iterator it(m_station.ProgramDirectory(), error), end;
       !error && it != end; it.increment(error)) {
    // Kept apart from error, so one entry whose kind cannot be read is skipped without ending the
    // walk.
    std::error_code kindError;
    if (it->is_regular_file(kindError) && UpperCased(it->path().extension().string()) == ".VXF")
      images.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice the same on every run.
  std::sort(images.begin(), images.end());
  const std::string previousPath = m_record.image.imagePath;
  for (const std::filesystem::path& path : images) {
    // LoadImage takes the path from the record, so each candidate is entered there first.
    m_record.image.imagePath = path.string();
    if (!LoadImage(m_record.image, m_station.ProgramDirectory())) continue;
    if (ParseImage(m_record.image.image.data(),
                   static_cast<uint32_t>(m_record.image.image.size()))) {
      m_foundImagePath = m_record.image.imagePath;
      result = 1;
      break;
    }
  }
  // The loop has overwritten the path with its candidates, so a failed search puts the earlier one
  // back.
  if (!result) m_record.image.imagePath = previousPath;
  m_station.SetMemoryTypeCode(5);
  return result;
}

// Returns 1 only when the image loads, a catalogue entry fits both registers and header, the image
// parses and the firmware check gives 0. Any earlier failure leaves the identity text as it was.
int CDevFlow::IdentifyImage(uint8_t reg1, uint8_t reg2) {
  CTraceScope trace("CDevFlow::IdentifyImage");
  if (!LoadImage(m_record.image, m_station.ProgramDirectory())) return 0;
  const std::vector<uint8_t>& image = m_record.image.image;
  const int found = m_station.SearchCatalogue(reg1, reg2, [&](CICTypeIni& catalogue) {
    int32_t configAddress = 0;
    catalogue.ReadVendorInfo("ConfigAddress", configAddress);
    // Going through uint32_t keeps a negative value from being sign-extended: -1 becomes
    // 0xFFFFFFFF, which an ordinary image does not reach.
    const size_t a = static_cast<uint32_t>(configAddress);
    // With ConfigAddress 0xF000, a 0x10000-byte image may have its header at 0xF000 or at 0. A
    // 0x8000-byte image ends before that address, so only offset 0 is tried, and there kind 0x61
    // is accepted too.
    if (image.size() >= a)
      return HasValidHeaderAt(image, a, false) || HasValidHeaderAt(image, 0, false);
    return HasValidHeaderAt(image, 0, true);
  });
  if (found < 0) return 0;
  if (!ParseImage(m_record.image.image.data(), static_cast<uint32_t>(image.size()))) {
    m_foundImagePath.clear();
    return 0;
  }
  if (m_station.Catalogue()->CheckFirmware(m_record.image.chipId) != 0) return 0;
  // Cleared first, so an image without ids does not keep the text of the one before.
  m_record.device.imageIdentityText.clear();
  if (!m_record.image.vidPidText.empty())
    m_record.device.imageIdentityText =
        m_record.image.vidPidText + "&REV_" + UpperCased(m_record.image.revText);
  // The revision was put in capitals to agree with the hex digits VidPidRevText prints.
  return 1;
}
