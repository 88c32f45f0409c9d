#pragma once

#include <cstdint>
#include <memory>

class CDevFlow;
class CStation;

// The handler classes the station can build.
enum class HandlerKind {
  kNone,
  kSPIFlash,
  kZQFlash,
  kDuskpinFlash,
  k7309Flash,
  kNORFlash,
  kEeprom8,
  kEeprom16,
  kMTP,
  kOTP,
};

// By memory type code, bus type code and edition value (only their low bytes count); kNone
// for a pair without a handler (the PCIE bus, or EEPROM, MTP and OTP on the MIPI bus).
HandlerKind ChooseHandler(int32_t memoryTypeCode, int32_t busTypeCode, int32_t edition);

std::unique_ptr<CDevFlow> MakeHandler(HandlerKind kind, CStation& station);
