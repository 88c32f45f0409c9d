#include "device/Station.h"

#include <new>
#include <utility>

#include "base/StationValues.h"
#include "base/StatusOutput.h"
#include "device/DevFlow.h"
#include "device/HandlerFactory.h"
#include "device/ICTypeIni.h"
#include "device/IcRegisters.h"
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

uint32_t CStation::PrepareBurn(std::string imagePath) {
  RebuildHandlerKeepingDevice();
  if (!m_handler) return kNotSupport;
  CStationImageRecord& record = m_handler->Record();
  record.image.imagePath = std::move(imagePath);
  if (LoadImage(record.image, m_programDirectory) && !record.image.image.empty())
    m_handler->ParseImage(record.image.image.data(),
                          static_cast<uint32_t>(record.image.image.size()));
  const uint8_t chipInfo = m_catalogue ? m_catalogue->ChipInfo() : 0;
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
