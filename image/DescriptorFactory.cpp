/*
 * Maps a type code and a chip identifier to a descriptor class, first as a name and then as an
 * object. The name lookup tries the types common to the chip identifiers, then the row of the chip
 * identifier, and falls back to CDescDummy. CreateDescriptor turns the name into an object by
 * exact comparison, except for the string classes, and leaves names without a class of their own
 * to the layout lookup. The rows are built once, on first use, and stay unchanged; objects come
 * back unparsed and owned by the caller.
 */
#include "image/DescriptorFactory.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "image/DescDataBlocks.h"
#include "image/DescFixedFields.h"
#include "image/DescLayouts.h"
#include "image/DescString.h"
#include "image/DescTables.h"

namespace {

using Entry = std::pair<uint8_t, const char*>;
using Row = std::array<const char*, 75>;  // by type code; type codes run to 74

// Types that mean the same class whatever the chip identifier.
constexpr Entry kCommon[] = {
    {1, "CDescStringManu"},   {2, "CDescStringProd"},      {3, "CDescStringSN"},
    {4, "CDescVIDPID"},       {6, "CDescStringUBistName"}, {7, "CDescStringIAD"},
    {12, "CDescStringIRIAD"}, {15, "CDescCodeInfo"},       {18, "CDescNonCrystalGainTable"},
    {33, "CDescFrameRate"},
};

// Starts from a copy of base, or from null pointers, and lays the entries over it, so an entry
// replaces the inherited name and a type left out keeps it. A code must be below 75, the row's
// size. Only pointers are copied, which works because the names are string literals that live as
// long as the program.
Row MakeRow(std::initializer_list<Entry> entries, const Row* base = nullptr) {
  Row row{};
  if (base) row = *base;
  for (const auto& [type, name] : entries) row[type] = name;
  return row;
}

struct CFactoryRows {
  // Only none has an initializer; the other rows get their content in the constructor, so a new
  // row needs an assignment there as well as a case in For.
  Row id0, id1, id2, id8, id10, id6, id3, id7, id4, id5, id17, id19, id21, none{};

  CFactoryRows() {
    // Type 31 is CDescCRC here and in id5, which copies this row; id17 gives 31 to another class,
    // and the other rows leave it to CDescDummy.
    id0 = MakeRow({{5, "CDescSysConfig"},
                   {9, "CDescWriteBack"},
                   {16, "CDescUsbIFTest"},
                   {19, "CDescVendorRegSetting"},
                   {21, "CDescSensorPowerControl_7339"},
                   {22, "CDescVdCodeCramStartAddr"},
                   {23, "CDescNFCalibrationTable"},
                   {31, "CDescCRC"},
                   {32, "CDescDmicPara"},
                   {34, "CDescUvcControlAttribute"},
                   {36, "CDescQtable"},
                   {49, "CDescIspControl"},
                   {50, "CDescIspLSC"},
                   {51, "CDescIspCCM"},
                   {52, "CDescIspBlackLevel"},
                   {53, "CDescIspWhiteBalance"},
                   {54, "CDescIspAEC"},
                   {55, "CDescIspEdgeEnhance"},
                   {57, "CDescIspDeadPixel"},
                   {59, "CDescIspZoom"},
                   {60, "CDescIspColorTempTable"},
                   {61, "CDescIspGamma"},
                   {62, "CDescIspAESpeed"}});
    id1 = MakeRow({{5, "CDescSysConfig"},
                   {10, "CDescVideoFormat_7342"},
                   {11, "CDescFrameRateTable_7342"},
                   {16, "CDescUsbIFTest"},
                   {17, "CDescSnrIspRegSetting"},
                   {19, "CDescVendorRegSetting"},
                   {20, "CDescSensorInfo_7342"},
                   {21, "CDescSensorPowerControl_7342"},
                   {22, "CDescVendorRegSetting_Cache_7342"},
                   {23, "CDescNFCalibrationTable"},
                   {32, "CDescDmicPara"},
                   {34, "CDescUvcControlAttribute_7342"},
                   {38, "CDescExtControlAttr_7342"},
                   {39, "CDescSmallCachecode"},
                   {51, "CDescIspCCM_7342"},
                   {54, "CDescIspAEC_7342"},
                   {56, "CDescIspNoiseReduction_7342"},
                   {60, "CDescIspColorTempTable"},
                   {61, "CDescIspGamma_7342"},
                   {63, "CDescIspYUV2RGB"}});
    // Also the base of id8, id10 and id6, so a change here reaches them except for the types they
    // replace, and it must be built before them. Chip identifiers that get type 56 from this row,
    // directly or through id8 and id10, must be the ones ChipExtendsType56 accepts, 2 and 8 to 13;
    // otherwise ReadDescHeader and the created object would disagree on the length of such a
    // descriptor.
    id2 = MakeRow({{5, "CDescSysConfig_7324"},
                   {9, "CDescPPWriteBack"},
                   {10, "CDescVideoFormat_7342"},
                   {11, "CDescFrameRateTable_7342"},
                   {16, "CDescUsbIFTest_7375X"},
                   {17, "CDescSnrIspRegSetting"},
                   {19, "CDescVendorRegSetting"},
                   {20, "CDescSensorInfo_7342"},
                   {21, "CDescSensorPowerControl_7324"},
                   {22, "CDescVendorRegSetting_7357"},
                   {23, "CDescNFCalibrationTable_7324"},
                   {24, "CDescSSC_7324"},
                   {25, "CDescDmicPara_7324"},
                   {26, "CDescCFG_7324"},
                   {27, "CDescMICArray_7324"},
                   {34, "CDescUvcControlAttribute_7375H"},
                   {39, "CDescSmallCachecode"},
                   {42, "CDescIspCIFSPE_7324"},
                   {43, "CDescIspWhiteBalance_7375X"},
                   {44, "CDescIspMicroLSC_7375X"},
                   {45, "CDescIspEdgeEnhance_7375X"},
                   {46, "CDescIspInterpolation_7375X"},
                   {50, "CDescIspLSC_7375X"},
                   {51, "CDescIspCCM_7375X"},
                   {52, "CDescIspBLC_7375X"},
                   {54, "CDescIspAEC_7324"},
                   {56, "CDescIspFWVariable_7324"},
                   {57, "CDescIspUVOffset_7324"},
                   {59, "CDescIspZoom_7375X"},
                   {60, "CDescIspColorTempTable"},
                   {61, "CDescIspGamma_7324"},
                   {62, "CDescIspParam_7324"},
                   {63, "CDescIspYUV2RGB_7375X"}});
    // Chip identifier 8 differs from id2 in type 16 only, so type 56 keeps the extended form.
    id8 = MakeRow({{16, "CDescUsbIFTest_7324"}}, &id2);
    id10 = MakeRow({{10, "CDescVideoFormat_7348"}}, &id2);
    // Replacing type 56 is what takes chip identifier 6 out of the extended form that the base row
    // brings; ChipExtendsType56 leaves 6 out to match.
    id6 = MakeRow({{5, "CDescSysConfig_7375X"},
                   {24, "CDescSSC"},
                   {25, "CDescDmicPara"},
                   {56, "CDescIspNoiseReduction_7375X"}},
                  &id2);
    // Base of id7, so it has to be filled first. Type 24 is not listed: chip identifier 3 gets
    // CDescDummy for it, while 7 gets CDescSSC_7361 from its own entry.
    id3 = MakeRow({{5, "CDescSysConfig_7357"},
                   {9, "CDescPPWriteBack"},
                   {10, "CDescVideoFormat_7342"},
                   {11, "CDescFrameRateTable_7342"},
                   {16, "CDescUsbIFTest_7375X"},
                   {17, "CDescSnrIspRegSetting"},
                   {20, "CDescSensorInfo_7342"},
                   {21, "CDescSensorPowerControl_7357"},
                   {22, "CDescVendorRegSetting_7357"},
                   {23, "CDescNFCalibrationTable"},
                   {26, "CDescCFG_7324"},
                   {32, "CDescDmicPara"},
                   {34, "CDescUvcControlAttribute_7357"},
                   {39, "CDescSmallCachecode"},
                   {40, "CDescISPBlackPattern"},
                   {51, "CDescIspCCM_7342"},
                   {54, "CDescIspAEC_7342"},
                   {56, "CDescIspNoiseReduction_7342"},
                   {60, "CDescIspColorTempTable"},
                   {61, "CDescIspGamma_7342"},
                   {63, "CDescIspYUV2RGB"}});
    id7 = MakeRow({{5, "CDescSysConfig_7361"},
                   {9, "CDescPPWriteBack_7361"},
                   {16, "CDescUsbIFTest_7361"},
                   {23, "CDescNFCalibrationTable_7361"},
                   {24, "CDescSSC_7361"},
                   {39, "CDescSmallCachecode_7361"}},
                  &id3);
    // Types 26 and 39 are not listed, so they become CDescDummy; their extended header is still
    // decoded, because ReadHeader goes by the type code and not by the class.
    id4 = MakeRow({{5, "CDescSysConfig_7375X"},
                   {10, "CDescVideoFormat_7342"},
                   {11, "CDescFrameRateTable_7342"},
                   {16, "CDescUsbIFTest_7375X"},
                   {17, "CDescSnrIspRegSetting"},
                   {19, "CDescVendorRegSetting"},
                   {20, "CDescSensorInfo_7342"},
                   {21, "CDescSensorPowerControl_7357"},
                   {22, "CDescVendorRegSetting_7357"},
                   {23, "CDescNFCalibrationTable_7375X"},
                   {24, "CDescSSC"},
                   {32, "CDescDmicPara"},
                   {34, "CDescUvcControlAttribute_7375H"},
                   {41, "CDescIspSUBLSC_7375X"},
                   {42, "CDescIspCIFSPE"},
                   {43, "CDescIspWhiteBalance_7375X"},
                   {44, "CDescIspMicroLSC_7375X"},
                   {45, "CDescIspEdgeEnhance_7375X"},
                   {46, "CDescIspInterpolation_7375X"},
                   {48, "CDescIspSUBMicroLSC_7375X"},
                   {50, "CDescIspLSC_7375X"},
                   {51, "CDescIspCCM_7375X"},
                   {52, "CDescIspBLC_7375X"},
                   {54, "CDescIspAEC_7375X"},
                   {56, "CDescIspNoiseReduction_7375X"},
                   {57, "CDescIspUVOffset_7375X"},
                   {58, "CDescIspAEWeight_7375X"},
                   {59, "CDescIspZoom_7375X"},
                   {60, "CDescIspColorTempTable"},
                   {61, "CDescIspGamma_7342"},
                   {63, "CDescIspYUV2RGB_7375X"}});
    // Built on id0 rather than on a neighbouring family: types 9, 16, 19, 21 and 34 are replaced,
    // 10, 11, 24, 25 and 40 are new, and the rest, such as CDescCRC for 31, comes from id0.
    id5 = MakeRow({{9, "CDescWriteBack_7375H"},
                   {10, "CDescVideoFormat_7342"},
                   {11, "CDescFrameRateTable_7375H"},
                   {16, "CDescUsbIFTest_7357"},
                   {19, "CDescVendorRegSetting_7375H"},
                   {21, "CDescSensorPowerControl_7339H"},
                   {24, "CDescUBistTest_7375H"},
                   {25, "CDescQtableScale_7375H"},
                   {34, "CDescUvcControlAttribute_7375H"},
                   {40, "CDescISPBlackPattern"}},
                  &id0);
    // Stands alone, since the same codes mean other things here: 10 is CDescI2S1_6230, where id1
    // has CDescVideoFormat_7342. The common types still come first in the lookup.
    id17 = MakeRow({{8, "CDescI2S0_6230"},
                    {9, "CDescI2S0Channel"},
                    {10, "CDescI2S1_6230"},
                    {11, "CDescI2S1Channel"},
                    {16, "CDescI2SCodec1Setting"},
                    {27, "CDescI2SCodecCommonSetting"},
                    {28, "CDescI2SCodecStartInSetting"},
                    {29, "CDescI2SCodecCloseInSetting"},
                    {30, "CDescI2SCodecStartOutSetting"},
                    {31, "CDescI2SCodecCloseOutSetting"},
                    {32, "CDescI2SCodecCloseAllSetting"},
                    {47, "CDescEndPointType"},
                    {48, "CDescI2SEPAVolumeSetting"},
                    {49, "CDescI2SEPBVolumeSetting"},
                    {50, "CDescI2SEPCVolumeSetting"},
                    {51, "CDescI2SEPDVolumeSetting"},
                    {52, "CDescI2SEPGVolumeSetting"},
                    {53, "CDescI2SEPHVolumeSetting"},
                    {54, "CDescI2SEPIVolumeSetting"},
                    {55, "CDescI2SEPJVolumeSetting"},
                    {56, "CDescI2SCodec0InMuteSetting"},
                    {57, "CDescI2SCodec0OutMuteSetting"},
                    {58, "CDescI2SCodec1MuteSetting"}});
    id19 = MakeRow({{5, "CDescSysConfig_7364"},
                    {9, "CDescPPWriteBack_7364"},
                    {14, "CDescSLB"},
                    {20, "CDescSensorInfo_7364"},
                    {26, "CDescCFG_7324"},
                    {34, "CDescUvcControlAttribute_7364"},
                    {37, "CDescPreviewDelay_7364"},
                    {39, "CDescSmallCachecode"}});
    // Serves chip identifiers 21 and 24. Type 74 is the highest code in the rows and sets the row
    // size of 75; a higher one needs a larger Row.
    id21 = MakeRow({{14, "CDescSLB"},
                    {39, "CDescSmallCachecode"},
                    {64, "CDescUACTop"},
                    {65, "CDescEPAInfo"},
                    {66, "CDescEPBInfo"},
                    {67, "CDescEPCInfo"},
                    {68, "CDescEPGInfo"},
                    {69, "CDescEPHInfo"},
                    {70, "CDescEPIInfo"},
                    {71, "CDescInterCodecInfo"},
                    {72, "CDescInterSPDIFInfo"},
                    {73, "CDescInterUartInfo"},
                    {74, "CDescGPIODrivingInfo"}});
  }

  const Row& For(uint8_t chipId) const {
    switch (chipId) {
      case 0:
        return id0;
      case 1:
        return id1;
      case 2:
      case 9:
      case 11:
      case 12:
      case 13:
        return id2;
      case 3:
        return id3;
      case 4:
        return id4;
      case 5:
        return id5;
      case 6:
        return id6;
      case 7:
        return id7;
      case 8:
        return id8;
      case 10:
        return id10;
      case 17:
        return id17;
      case 19:
        return id19;
      case 21:
      case 24:
        return id21;
      default:
        // The row is empty, not an error: such a chip identifier, 0xFF included, still gets the
        // common types and CDescDummy for the rest.
        return none;
    }
  }
};

const CFactoryRows& Rows() {
  static const CFactoryRows rows;
  return rows;
}

}  // namespace

const char* DescriptorClassName(uint8_t type, uint8_t chipId) {
  // Tried before the row, so a row entry for one of these types would never be found.
  for (const auto& [commonType, name] : kCommon)
    if (commonType == type) return name;
  // The type can be any byte value, but the row ends at 74; uncommon types from 75 up fall through
  // to CDescDummy.
  if (type < std::tuple_size_v<Row>) {
    if (const char* name = Rows().For(chipId)[type]) return name;
  }
  return "CDescDummy";
}

std::unique_ptr<CDescriptor> CreateDescriptor(uint8_t type, uint8_t chipId) {
  const char* name = DescriptorClassName(type, chipId);
  // Compares the text, not the pointer, and the whole of it: CDescSysConfig_7324 does not match
  // CDescSysConfig and goes on to the layout lookup.
  const auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  // The prefix covers the six string names of the common list; the type code then tells
  // CDescString which name to report.
  if (std::strncmp(name, "CDescString", 11) == 0) return std::make_unique<CDescString>(type);
  if (is("CDescVIDPID")) return std::make_unique<CDescVIDPID>();
  if (is("CDescCodeInfo")) return std::make_unique<CDescCodeInfo>();
  if (is("CDescCRC")) return std::make_unique<CDescCRC>();
  if (is("CDescSysConfig")) return std::make_unique<CDescSysConfig>();
  if (is("CDescSmallCachecode")) return std::make_unique<CDescSmallCachecode>(0);
  if (is("CDescSmallCachecode_7361")) return std::make_unique<CDescSmallCachecode>(5);
  if (is("CDescCFG_7324")) return std::make_unique<CDescCFG_7324>();
  if (is("CDescIspGamma")) return std::make_unique<CDescIspGamma>("CDescIspGamma");
  if (is("CDescIspGamma_7342")) return std::make_unique<CDescIspGamma>("CDescIspGamma_7342");
  // The constructor switches on the extended form for type 56, so this choice decides how Parse
  // takes a length field of 1023.
  if (is("CDescIspFWVariable_7324")) return std::make_unique<CDescIspFWVariable_7324>();
  if (is("CDescVendorRegSetting_7357")) return std::make_unique<CDescVendorRegSetting_7357>();
  if (const CDescLayoutInfo* info = FindDescLayout(name))
    return std::make_unique<CDescLayout>(*info, type);
  // A listed name with neither a class nor a layout ends here as well; DescriptorClassName then
  // reports the listed name while the object's ClassName is CDescDummy.
  return std::make_unique<CDescDummy>();
}
