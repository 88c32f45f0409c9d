/*
 * Turns numeric memory, bus and edition codes into the handler object that works on that storage.
 * ChooseHandler only selects a kind, and MakeHandler then builds the matching class around the
 * given station. The kind kNone comes out as a null pointer, so the caller has to test the result
 * before using it.
 */
#include "device/HandlerFactory.h"

#include "device/EepromInfo.h"
#include "device/FlashInfo.h"
#include "device/MTPInfo.h"
#include "device/OTPInfo.h"

namespace {

// Packs a pair into one compile-time value that can serve as a case label: memory 5 on bus 0 gives
// 0x0500FF, memory 0 on bus 2 gives 0x0002FF. A bus above 255 would spill into the memory bits, so
// ChooseHandler masks first.
constexpr uint32_t Key(uint32_t memory, uint32_t bus) { return memory << 16 | bus << 8 | 0xFF; }

}  // namespace

HandlerKind ChooseHandler(int32_t memoryTypeCode, int32_t busTypeCode, int32_t edition) {
  const uint32_t key =
      Key(static_cast<uint32_t>(memoryTypeCode) & 0xFF, static_cast<uint32_t>(busTypeCode) & 0xFF);
  switch (key) {
    case Key(0, 0):
      // Edition is looked at for this pair alone; values other than 7 and 8 fall through to
      // kSPIFlash.
      if (edition == 7) return HandlerKind::kZQFlash;
      if (edition == 8) return HandlerKind::kDuskpinFlash;
      return HandlerKind::kSPIFlash;
    case Key(0, 2):
    case Key(5, 0):
      return HandlerKind::k7309Flash;
    case Key(1, 0):
      return HandlerKind::kNORFlash;
    case Key(2, 0):
      return HandlerKind::kEeprom8;
    case Key(3, 0):
      return HandlerKind::kEeprom16;
    case Key(4, 0):
      return HandlerKind::kMTP;
    case Key(6, 0):
      return HandlerKind::kOTP;
    default:
      return HandlerKind::kNone;
  }
}

std::unique_ptr<CDevFlow> MakeHandler(HandlerKind kind, CStation& station) {
  switch (kind) {
    case HandlerKind::kSPIFlash:
      return std::make_unique<CSPIFlashInfo_USB>(station);
    case HandlerKind::kZQFlash:
      return std::make_unique<CZQFlashInfo_USB>(station);
    case HandlerKind::kDuskpinFlash:
      return std::make_unique<CDuskpinFlashInfo_USB>(station);
    case HandlerKind::k7309Flash:
      return std::make_unique<C7309FlashInfo_USB>(station);
    case HandlerKind::kNORFlash:
      return std::make_unique<CNORFlashInfo_USB>(station);
    case HandlerKind::kEeprom8:
      return std::make_unique<CEepromInfo8_USB>(station);
    case HandlerKind::kEeprom16:
      return std::make_unique<CEepromInfo16_USB>(station);
    case HandlerKind::kMTP:
      return std::make_unique<CMTPInfo_USB>(station);
    case HandlerKind::kOTP:
      return std::make_unique<COTPInfo_USB>(station);
    case HandlerKind::kNone:
      break;
  }
  return nullptr;
}
