/*
 * Handles descriptors whose content stays opaque: a table gives each layout its name and size
 * limits, and one class, CDescLayout, serves them all. A caller looks up an entry with
 * FindDescLayout and builds a CDescLayout from it and a type code. The object then either holds a
 * zero payload for a new descriptor or takes its payload from Parse. The table entry is shared by
 * pointer and never changed, while the payload belongs to each object.
 */
#include "image/DescLayouts.h"

#include <algorithm>

namespace {

// Payload-sized classes whose buffer size is not fixed here hold what a 2-byte header can
// name.
constexpr uint16_t kAny = 1021;

// The fixed length includes the 2-byte header, so the 7 of CDescDmicPara gives a new object 5
// payload bytes, and a 0 gives it none. The last column limits the payload alone:
// CDescIspZoom_7375X takes 96 bytes and refuses 97, and kAny allows 1021, or 1023 with the short
// header. The fixed length shapes new objects only; Parse does not compare a source with it. The
// lookup takes the first row with an equal name, so names must be unique, but the order of the
// rows does not matter.
constexpr CDescLayoutInfo kLayouts[] = {
    {"CDescDmicPara", 7, kAny},
    {"CDescDmicPara_7324", 12, kAny},
    {"CDescEPAInfo", 17, kAny},
    {"CDescEPBInfo", 17, kAny},
    {"CDescEPCInfo", 17, kAny},
    {"CDescEPGInfo", 16, kAny},
    {"CDescEPHInfo", 16, kAny},
    {"CDescEPIInfo", 16, kAny},
    {"CDescEndPointType", 18, kAny},
    {"CDescExtControlAttr_7342", 3, kAny},
    {"CDescFrameInfo", 10, kAny},
    {"CDescFrameRate", 0, kAny},
    {"CDescFrameRateTable_7342", 18, kAny},
    {"CDescFrameRateTable_7375H", 18, kAny},
    {"CDescFrameResolution", 0, kAny},
    {"CDescFrameResolution_7348", 0, kAny},
    {"CDescGPIODrivingInfo", 12, kAny},
    {"CDescI2S0Channel", 10, kAny},
    {"CDescI2S0_6230", 29, kAny},
    {"CDescI2S1Channel", 6, kAny},
    {"CDescI2S1_6230", 17, kAny},
    {"CDescI2SCodec0InMuteSetting", 38, kAny},
    {"CDescI2SCodec0OutMuteSetting", 38, kAny},
    {"CDescI2SCodec0Setting", 50, kAny},
    {"CDescI2SCodec1MuteSetting", 26, kAny},
    {"CDescI2SCodec1Setting", 26, kAny},
    {"CDescI2SCodecCloseAllSetting", 0, kAny},
    {"CDescI2SCodecCloseInSetting", 0, kAny},
    {"CDescI2SCodecCloseOutSetting", 0, kAny},
    {"CDescI2SCodecCommonSetting", 0, kAny},
    {"CDescI2SCodecStartInSetting", 0, kAny},
    {"CDescI2SCodecStartOutSetting", 0, kAny},
    {"CDescI2SCodecSuspendSetting", 0, kAny},
    {"CDescI2SEPAVolumeSetting", 56, kAny},
    {"CDescI2SEPBVolumeSetting", 32, kAny},
    {"CDescI2SEPCVolumeSetting", 32, kAny},
    {"CDescI2SEPDVolumeSetting", 32, kAny},
    {"CDescI2SEPGVolumeSetting", 56, kAny},
    {"CDescI2SEPHVolumeSetting", 32, kAny},
    {"CDescI2SEPIVolumeSetting", 32, kAny},
    {"CDescI2SEPJVolumeSetting", 32, kAny},
    {"CDescISPBlackPattern", 7, kAny},
    {"CDescInterCodecInfo", 14, kAny},
    {"CDescInterSPDIFInfo", 8, kAny},
    {"CDescInterUartInfo", 10, kAny},
    {"CDescIspAEC", 8, kAny},
    {"CDescIspAEC_7324", 31, kAny},
    {"CDescIspAEC_7342", 6, kAny},
    {"CDescIspAEC_7375X", 0, kAny},
    {"CDescIspAESpeed", 10, kAny},
    {"CDescIspAEWeight_7375X", 29, kAny},
    {"CDescIspBLC_7375X", 6, kAny},
    {"CDescIspBlackLevel", 7, kAny},
    {"CDescIspCCM", 0, kAny},
    {"CDescIspCCM_7342", 14, kAny},
    {"CDescIspCCM_7375X", 23, kAny},
    {"CDescIspCIFSPE", 3, kAny},
    {"CDescIspCIFSPE_7324", 3, kAny},
    {"CDescIspColorTempTable", 0, kAny},
    {"CDescIspControl", 4, kAny},
    {"CDescIspDeadPixel", 0, kAny},
    {"CDescIspEdgeEnhance", 11, kAny},
    {"CDescIspEdgeEnhance_7375X", 50, kAny},
    {"CDescIspGamma_7324", 0, kAny},
    {"CDescIspInterpolation_7375X", 14, kAny},
    {"CDescIspLSC", 0, kAny},
    {"CDescIspLSC_7375X", 0, kAny},
    {"CDescIspMicroLSC_7375X", 0, kAny},
    {"CDescIspNoiseReduction_7342", 0, kAny},
    {"CDescIspNoiseReduction_7375X", 23, kAny},
    {"CDescIspParam_7324", 50, kAny},
    {"CDescIspSUBLSC_7375X", 0, kAny},
    {"CDescIspSUBMicroLSC_7375X", 0, kAny},
    {"CDescIspUVOffset_7324", 6, kAny},
    {"CDescIspUVOffset_7375X", 4, kAny},
    {"CDescIspWhiteBalance", 26, kAny},
    {"CDescIspWhiteBalance_7375X", 56, kAny},
    {"CDescIspYUV2RGB", 16, kAny},
    {"CDescIspYUV2RGB_7375X", 22, kAny},
    {"CDescIspZoom", 0, kAny},
    {"CDescIspZoom_7375X", 0, 96},
    {"CDescMICArray_7324", 0, kAny},
    {"CDescNFCalibrationTable", 86, kAny},
    {"CDescNFCalibrationTable_7324", 8, kAny},
    {"CDescNFCalibrationTable_7361", 8, kAny},
    {"CDescNFCalibrationTable_7375X", 93, kAny},
    {"CDescNonCrystalGainTable", 42, kAny},
    {"CDescPPWriteBack", 0, kAny},
    {"CDescPPWriteBack_7361", 0, kAny},
    {"CDescPPWriteBack_7364", 67, kAny},
    {"CDescPreviewDelay_7364", 4, kAny},
    {"CDescQtable", 0, kAny},
    {"CDescQtableScale_7375H", 3, kAny},
    {"CDescSLB", 15, kAny},
    {"CDescSSC", 3, kAny},
    {"CDescSSC_7324", 10, kAny},
    {"CDescSSC_7361", 3, kAny},
    {"CDescSensorInfo_7342", 7, kAny},
    {"CDescSensorInfo_7364", 5, kAny},
    {"CDescSensorPowerControl_7324", 10, kAny},
    {"CDescSensorPowerControl_7339", 8, kAny},
    {"CDescSensorPowerControl_7339H", 8, kAny},
    {"CDescSensorPowerControl_7342", 9, kAny},
    {"CDescSensorPowerControl_7357", 9, kAny},
    {"CDescSnrIspRegSetting", 0, kAny},
    {"CDescSysConfig_7324", 4, kAny},
    {"CDescSysConfig_7357", 5, kAny},
    {"CDescSysConfig_7361", 5, kAny},
    {"CDescSysConfig_7364", 5, kAny},
    {"CDescSysConfig_7375X", 4, kAny},
    {"CDescUACTop", 18, kAny},
    {"CDescUBistTest_7375H", 3, kAny},
    {"CDescUsbIFTest", 20, kAny},
    {"CDescUsbIFTest_7324", 9, kAny},
    {"CDescUsbIFTest_7357", 15, kAny},
    {"CDescUsbIFTest_7361", 9, kAny},
    {"CDescUsbIFTest_7375X", 17, kAny},
    {"CDescUvcControlAttribute", 27, kAny},
    {"CDescUvcControlAttribute_7342", 31, kAny},
    {"CDescUvcControlAttribute_7357", 104, kAny},
    {"CDescUvcControlAttribute_7364", 136, kAny},
    {"CDescUvcControlAttribute_7375H", 104, kAny},
    {"CDescVdCodeCramStartAddr", 4, kAny},
    {"CDescVendorRegSetting", 0, kAny},
    {"CDescVendorRegSetting_7375H", 0, kAny},
    {"CDescVendorRegSetting_Cache_7342", 0, kAny},
    {"CDescVideoFormat_7342", 0, kAny},
    {"CDescVideoFormat_7348", 0, kAny},
    {"CDescWriteBack", 0, kAny},
    {"CDescWriteBack_7375H", 0, kAny},
};

}  // namespace

// Compares whole names with case, so "CDescSSC" does not find "CDescSSC_7324". An unknown name
// gives null, which the caller must check before it builds a CDescLayout, since the constructor
// takes a reference. The pointer stays valid for the whole run because the table is static.
const CDescLayoutInfo* FindDescLayout(std::string_view name) {
  for (const auto& info : kLayouts)
    if (name == info.name) return &info;
  return nullptr;
}

// The span views the static table itself, so nothing is copied and the entries can be kept by
// address.
std::span<const CDescLayoutInfo> AllDescLayouts() { return kLayouts; }

// Only the address of info is kept, so the entry must outlive the object, as the table's own
// entries do. The test for 2 guards the unsigned subtraction, which would wrap to a huge size for
// a fixed length of 0.
CDescLayout::CDescLayout(const CDescLayoutInfo& info, uint8_t type) : m_info(&info) {
  m_type = type;
  // A new object holds a zero payload of the length its class writes.
  if (info.fixedLength >= 2) m_payload.assign(info.fixedLength - 2u, 0);
}

bool CDescLayout::Parse(CByteView bytes) {
  // The limit is checked before anything is copied, so a refused source leaves the old payload in
  // place.
  if (!ReadHeader(bytes) || m_payloadLength > m_info->maxPayload) return false;
  // The payload starts after the header, which is 4 bytes in the extended form and 2 in the short
  // one: a total of 20 gives 16 or 18 payload bytes.
  m_payload.assign(bytes.Data() + (m_extended ? 4 : 2), bytes.Data() + TotalLength());
  // Set even when the lengths agree, because SerializeFields knows only the short header and would
  // not reproduce an extended source.
  m_carrySource = true;
  return true;
}

bool CDescLayout::SerializeFields(std::span<uint8_t> out) {
  // The total is rebuilt from the payload held, not from the table: 5 payload bytes give 7. The
  // payload is copied only once the header has been accepted.
  if (!WriteHeader(out, m_payload.size() + 2, m_type)) return false;
  std::copy(m_payload.begin(), m_payload.end(), out.begin() + 2);
  return true;
}
