#include "device/Station.h"

#include <new>
#include <utility>

#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "device/DevFlow.h"
#include "device/HandlerFactory.h"
#include "device/ICTypeIni.h"
#include "device/IcRegisters.h"
#include "device/IcTypeNames.h"
#include "platform/ProgramDirectory.h"
#include "platform/SystemInformation.h"

CStation::CStation(CStationEnvironment environment)
    : m_environment(std::move(environment)), m_programDirectory(m_environment.programDirectory) {
  if (m_programDirectory.empty()) m_programDirectory = ::ProgramDirectory();
  if (m_programDirectory.back() != '/') m_programDirectory += '/';
}

CStation::~CStation() { ReleaseStation(); }

void CStation::InitStation() {
  ReleaseStation();
  if (!m_catalogue) {
    m_catalogue = std::make_unique<CICTypeIni>(CICTypeIni::IsExternalIniType(IcIniType()),
                                               m_programDirectory);
    m_catalogue->ListEntries();
    m_catalogue->SelectCurrent();
    m_catalogue->ReadCurrentKeys(m_busTypeCode);
  }
  if (!m_systemInformation) {
    m_systemInformation = m_environment.systemInformation
                              ? m_environment.systemInformation
                              : std::make_shared<CSysfsSystemInformation>();
  }
  CreateHandler();
}

void CStation::ReleaseStation() {
  ReleaseHandler(false);
  m_systemInformation.reset();
  m_catalogue.reset();
}

void CStation::CreateHandler() {
  ReleaseHandler(true);
  const HandlerKind kind = ChooseHandler(m_memoryTypeCode, m_busTypeCode, EditionValue());
  if (kind == HandlerKind::kNone) return;
  try {
    m_handler = MakeHandler(kind, *this);
  } catch (const std::bad_alloc&) {
    m_handler.reset();
    return;
  }
  HandOverRecord(m_record, m_handler->Record());
  SetErrorCode(0);
}

void CStation::ReleaseHandler(bool copyBack) {
  if (!m_handler) return;
  FreeRecordBuffers(m_handler->Record());
  if (copyBack) m_record = m_handler->Record();
  m_handler.reset();
}

void CStation::RebuildHandlerKeepingDevice() {
  const DevInst device = m_handler ? m_handler->Device() : 0;
  CreateHandler();
  if (m_handler) m_handler->SetDevice(device);
}

int CStation::SearchCatalogue(uint8_t reg1, uint8_t reg2,
                              const std::function<bool(CICTypeIni&)>& accept) {
  return SearchIcEntries(m_catalogue, reg1, reg2, [&](CICTypeIni& entry) {
    entry.ReadCurrentKeys(m_busTypeCode);
    return !accept || accept(entry);
  });
}

uint8_t CStation::BurnChipInfo() const {
  if (!m_catalogue) return 0;
  if ((m_memoryTypeCode & 0xFF) != 5) return m_catalogue->ChipInfo();
  // A camera taken as a 7309 answers as the MIPI bridge, so the current entry is the
  // bridge's own controller; the image is the 7309's, whose entry is the one on the MIPI
  // bus. The current entry and the bus type are left as they are: the 7309 handler is the
  // one of memory type 5 on the bridge's bus. On that bus the image is parsed: an image
  // without a configuration area keeps 0xFF and fits the 7309's 255, one whose header has
  // room for five bits only carries it as 31 (CheckFirmwareForController takes both).
  const std::optional<int32_t> mipiBus = BusTypeCodeOf("MIPI");
  CICTypeIni entries(m_catalogue->IsExternal(), m_catalogue->Directory());
  entries.ListEntries();
  for (int i = 0; i < entries.EntryCount(); ++i) {
    if (!entries.SelectByIndex(i)) continue;
    int32_t bus = -1;
    entries.ReadCurrentKeys(bus);
    if (bus != mipiBus) continue;
    uint8_t chipInfo = 0;
    entries.ReadChipInfo(chipInfo);
    return chipInfo;
  }
  return m_catalogue->ChipInfo();
}

uint32_t CStation::PrepareBurn(std::string imagePath) {
  // Noted first: parsing the image sets the memory type from its header.
  const uint8_t chipInfo = BurnChipInfo();
  const bool mipi7309 = (m_memoryTypeCode & 0xFF) == 5;
  RebuildHandlerKeepingDevice();
  if (!m_handler) return kNotSupport;
  CStationImageRecord& record = m_handler->Record();
  record.image.imagePath = std::move(imagePath);
  if (LoadImage(record.image, m_programDirectory) && !record.image.image.empty())
    m_handler->ParseImage(record.image.image.data(),
                          static_cast<uint32_t>(record.image.image.size()));
  // The 7309's image names the SPI flash it boots from: the camera stays a 7309, so that its
  // texts after the burn and the next Start's handler are the 7309's.
  if (mipi7309) m_memoryTypeCode = 5;
  return CheckFirmwareForController(record.image.chipId, chipInfo);
}

bool CStation::RunDownload() {
  if (!m_handler) return false;
  m_handler->BuildResetSettings();
  m_handler->DEV_CloseDevice();
  if (!m_handler->Dev_OpenDeviceForMultiCamera()) return false;
  m_handler->SetTransportFlags(0x80);
  m_handler->Download();
  return true;
}

void CStation::SelectCameraEntry(int entry) {
  CStationImageRecord& record = m_handler ? m_handler->Record() : m_record;
  record.device.selectedIndex = entry;
  m_cameraList.SetCurrent(entry);
  const std::vector<std::string> texts = m_cameraList.Texts();
  if (entry >= 0 && entry < static_cast<int>(texts.size()))
    m_cameraList.SetEntryText(texts[static_cast<size_t>(entry)]);
}

bool CStation::IsStopRequested() const {
  return m_environment.stopRequested && m_environment.stopRequested();
}

void CStation::ShowMessage(const std::string& text) const {
  if (m_environment.messageBox) m_environment.messageBox(text);
}

CImageLayout CStation::ImageLayout() const {
  CImageLayout layout;
  if (!m_catalogue) return layout;
  int32_t value = 0;
  if (m_catalogue->ReadVendorInfo("ConfigAddress", value))
    layout.configAddress = static_cast<uint32_t>(value);
  value = 0;
  if (m_catalogue->ReadVendorInfo("ConfigSize", value))
    layout.configSize = static_cast<uint32_t>(value);
  value = 0;
  if (m_catalogue->ReadVendorInfo("TagAddress", value))
    layout.tagAddress = static_cast<uint32_t>(value);
  layout.chipInfo = m_catalogue->ChipInfo();
  layout.icName = m_catalogue->IcName();
  return layout;
}

CImageContext CStation::MakeImageContext() const {
  CImageContext context;
  context.layout = ImageLayout();
  context.memoryTypeCode = static_cast<uint32_t>(m_memoryTypeCode);
  context.messageBox = [this](const char* text) { ShowMessage(text ? text : ""); };
  return context;
}
