/*
 * Builds the command transports of a camera from its capability record and picks the one that
 * commands go through. The transports refer to devices owned by the record, so BuildTransports and
 * ReplaceRecord drop the old set first, and after ReplaceRecord none exist until BuildTransports
 * runs again. A camera-stack camera gets its stack unit alone; other cameras may get several
 * transports side by side.
 */
#include "transport/CamDev.h"

#include "base/Trace.h"
#include "transport/ExtUnit.h"
#include "transport/ExtUnitV4l2.h"
#include "transport/IntelMipiHost.h"
#include "transport/MipiVendorCmd.h"
#include "transport/VendorRequestV1.h"
#include "transport/VendorRequestV2.h"

CCamDev::~CCamDev() = default;

void CCamDev::ReplaceRecord(CCamDevRecord record) { m_record = std::move(record); }

CVtxCam::CVtxCam(CCamDevRecord record, ICommandLock* lock, I2cHostOpener i2cHost,
                 std::function<bool()> stopRequested)
    : CCamDev(std::move(record)),
      m_lock(lock),
      m_i2cHost(std::move(i2cHost)),
      m_stopRequested(std::move(stopRequested)) {}

CVtxCam::~CVtxCam() {
  // The transports refer to the record's devices: they go before the record.
  DropTransports();
}

void CVtxCam::DropTransports() {
  m_intelMipiHost.reset();
  m_mipiVendorCmd.reset();
  m_v2.reset();
  m_v1.reset();
  m_extUnit.reset();
  m_stackUnit.reset();
}

void CVtxCam::ReplaceRecord(CCamDevRecord record) {
  DropTransports();
  CCamDev::ReplaceRecord(std::move(record));
}

bool CVtxCam::BuildTransports() {
  DropTransports();
  const CCapabilityRecord& caps = m_record.caps;
  // An id of -1 becomes 0; the cast alone would turn it into 255.
  const uint8_t unitId = caps.extUnitId < 0 ? 0 : static_cast<uint8_t>(caps.extUnitId);
  if (caps.extUnitPath == CCapabilityRecord::kPathCameraStack ||
      caps.extUnitPath == CCapabilityRecord::kPathCameraStackMF) {
    if (!m_record.stackUnit) return false;
    m_stackUnit = std::make_unique<CExtUnitV4l2>(*m_record.stackUnit, unitId, m_lock);
    return true;
  }
  // The host is tried before the USB test, so it can exist for a record without a USB device.
  if (caps.intelHost) {
    DebugTrace("Support Intel I2C\n");
    auto host = std::make_unique<CIntelMipiHost>(m_i2cHost);
    // A host whose I2C controller does not open is not used.
    if (host->Start()) m_intelMipiHost = std::move(host);
  }
  if (!m_record.usb) return true;
  if (caps.extUnitPath == CCapabilityRecord::kPathUsbExtUnit)
    m_extUnit = std::make_unique<CExtUnit>(*m_record.usb, unitId, m_record.interfaceNumber, m_lock);
  if (caps.vendorRequestV1)
    m_v1 =
        std::make_unique<CVendorRequestV1>(*m_record.usb, unitId, m_record.interfaceNumber, m_lock);
  if (caps.vendorRequestV2) m_v2 = std::make_unique<CVendorRequestV2>(*m_record.usb);
  // This asks the extension unit made above, so it must follow it; an answer of 0 adds the MIPI
  // transport.
  if (m_extUnit && m_extUnit->IsMipiIoMode() == 0)
    m_mipiVendorCmd = std::make_unique<CMipiVendorCmd>(m_record, m_lock, m_stopRequested);
  return true;
}

// Tries V2, then V1, then the extension units, and takes a transport when its capability is set
// and the object exists. With both V1 and the USB extension unit built, V1 is returned. Null means
// that none of these fits; the MIPI and Intel transports have getters of their own.
CVendorCmdCommon* CVtxCam::CommandTransport() {
  const CCapabilityRecord& caps = m_record.caps;
  if (caps.vendorRequestV2 && m_v2) return m_v2.get();
  if (caps.vendorRequestV1 && m_v1) return m_v1.get();
  if (caps.extUnitPath == CCapabilityRecord::kPathCameraStackMF && m_stackUnit)
    return m_stackUnit.get();
  if (caps.extUnitPath != CCapabilityRecord::kPathNone && m_extUnit) return m_extUnit.get();
  if (caps.extUnitPath == CCapabilityRecord::kPathCameraStack && m_stackUnit)
    return m_stackUnit.get();
  return nullptr;
}
