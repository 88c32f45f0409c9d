/*
 * Supplies what the concrete handlers share: the default answers of operations they do not
 * override, image parsing, serial number insertion and the read-back buffer. The helpers work on
 * this object's own record, while the parse context, layout and serial source come from the
 * station. The two bool helpers for a burn post their own failure, so a caller only has to stop on
 * false.
 */
#include "device/DevFlow.h"

#include <new>
#include <vector>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/ICTypeIni.h"
#include "device/Station.h"
#include "image/SerialInsertion.h"

CDevFlow::CDevFlow(CStation& station) : m_station(station) {}

CDevFlow::~CDevFlow() = default;

CKvCam& CDevFlow::Cam() { return m_station.Cam(); }

int CDevFlow::NotSupported() {
  SetErrorCode(static_cast<int32_t>(kNotSupport));
  return 0;
}

int CDevFlow::Read() { return NotSupported(); }
int CDevFlow::Erase() { return NotSupported(); }
int CDevFlow::Update() { return NotSupported(); }
int CDevFlow::DumpCheck() { return NotSupported(); }
int CDevFlow::Silence_WriteBin(const std::string&) { return NotSupported(); }
int CDevFlow::Silence_WriteSNBin(const std::string&, const std::string&) { return NotSupported(); }
int CDevFlow::Silence_ReadBin(const std::string&) { return NotSupported(); }
int CDevFlow::Silence_VerifyBin(const std::string&) { return NotSupported(); }
int CDevFlow::Silence_ReadText(const std::string&) { return NotSupported(); }
int CDevFlow::Silence_Erase(int) { return NotSupported(); }
int CDevFlow::Silence_DumpCheck(const std::string&) { return NotSupported(); }

int CDevFlow::ParseOwnImage(const uint8_t* image, uint32_t size) {
  CImageContext context = m_station.MakeImageContext();
  const bool parsed = ::ParseImage(m_record.image, context, image, size);
  // The context goes back to the station even when the parse failed, so the station also takes on
  // whatever a failed parse left in it.
  m_station.ApplyImageContext(context);
  return parsed ? 1 : 0;
}

bool CDevFlow::PowerControlApplies() const {
  return m_record.device.route7309 == 1 && m_record.device.powerSuppress == 0;
}

bool CDevFlow::InsertSerialNumber() {
  // Preset so that the branch without a serial source has a code to post.
  uint32_t status = kSaveSNFail;
  if (const ISerialNumberSource* serial = m_station.SerialSource()) {
    if (PreActionForQuillrun(status, m_record.image, m_station.ImageLayout(), *serial)) return true;
  } else {
    CTraceScope trace("CEepromConfigInfo::PreActionForQuillrun", 0);
    TraceFailure(trace, "Save SN Fail\r\n");
  }
  ReportStatus(kMsgFail, status, 0);
  return false;
}

std::optional<std::span<uint8_t>> CDevFlow::ReplaceReadBackBuffer(size_t size) {
  try {
    // The new buffer is complete before it replaces the old one, so a failed allocation leaves the
    // record untouched. The returned span is valid only until the buffer is next replaced.
    std::vector<uint8_t> fresh(size);
    m_record.image.readBack = std::move(fresh);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return std::span<uint8_t>(m_record.image.readBack);
}

bool CDevFlow::ReplaceReadBackForImage() {
  // Tests whether a span came back, not its length: an empty image gives a zero-length buffer and
  // still succeeds.
  if (ReplaceReadBackBuffer(m_record.image.image.size())) return true;
  ReportStatus(kMsgFail, kMallocDataFail, 0);
  return false;
}
