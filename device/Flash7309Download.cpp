// The burn of a 7309 behind the MIPI bridge: the flash update of the serial-flash cameras,
// with every flash and memory command going through the bridge's mailboxes.

#include <span>

#include "base/StatusCodes.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/BuiltinIcTypes.h"
#include "device/FlashInfo.h"
#include "device/HandlerFlowContext.h"
#include "device/Mp7309StorageCommands.h"
#include "device/Station.h"
#include "memory/FlashUpdate.h"
#include "memory/MemoryFlowContext.h"
#include "transport/KvCam.h"

namespace {

constexpr int32_t kBusMipi = 2;
constexpr const char* k7309IcName = "VTX7309";

// The handler's context with the 7309's storage commands. The restart on the new code is
// the 7309's own: the bridge restarts it from its boot code and stays on the bus.
class C7309FlowContext final : public IMemoryFlowContext {
 public:
  explicit C7309FlowContext(CDevFlow& handler)
      : m_handler(handler), m_base(handler), m_commands(handler.Cam()) {}

  IStorageCommands& Commands() override { return m_commands; }
  bool IsStopRequested() override { return m_base.IsStopRequested(); }
  uint32_t OptionWord() override { return m_base.OptionWord(); }
  bool RestartOnNewCode() override {
    if (m_base.IsStopRequested()) return false;
    return m_handler.Cam().KvCam_BridgeResetToNewCode() == 1;
  }
  // The bridge's controller keeps running its own code while the 7309 restarts.
  bool IsCacheMode() override { return m_base.IsCacheMode(); }
  std::optional<std::span<uint8_t>> ReplaceReadBackBuffer(size_t size) override {
    return m_base.ReplaceReadBackBuffer(size);
  }
  std::span<uint8_t> ReadBackBuffer() override { return m_base.ReadBackBuffer(); }
  // The tag belongs to the 7309's image: it lies where the 7309's own IC INI puts it, also
  // when the station's current entry is the one the bridge's controller was identified as.
  uint32_t TagAddress() override {
    if (m_handler.Station().BusTypeCode() == kBusMipi) return m_base.TagAddress();
    const std::optional<int> row = FindBuiltinIcType(k7309IcName);
    const std::optional<CIcTypeInfo> info = row ? BuiltinIcTypeInfo(*row) : std::nullopt;
    return info ? static_cast<uint32_t>(info->tagAddress) : m_base.TagAddress();
  }
  std::string IcName() override { return m_base.IcName(); }
  bool GpioFlag() override { return m_base.GpioFlag(); }
  // The 7309's image always gets its tag: the flag speaks of a controller whose own
  // configuration area starts its storage, and an image on the bridge is never parsed for it.
  bool ConfigAtStart() override { return false; }

 private:
  CDevFlow& m_handler;
  CHandlerFlowContext m_base;
  C7309StorageCommands m_commands;
};

}  // namespace

int C7309FlashInfo_USB::FFU_7309Download() {
  CTraceScope trace("CFlashInfo::FFU_7309Download");
  int result = 0;
  if (MP_Open7309RomDevice()) {
    C7309FlowContext flow(*this);
    if (CMpFlow_Flash(flow).FlashUpdate(std::span<uint8_t>(Record().image.image))) {
      const uint32_t options = Station().OptionWord();
      const bool restarted =
          (options & kOptionRestartOnNewCode) && (options & kOptionWriteVerifyTag);
      if (restarted && !Cam().KvCam_BridgeWaitMode2()) {
        TraceFailure(trace, "Can't Enter cache code!");
        ReportStatus(kMsgFail, kCantEnterCacheCode, 0);
      } else {
        ReportStatus(kMsgProgress, 100, 0);
        ReportStatus(kMsgPass, kFirmwareUpdateSucceed, 0);
        result = 1;
      }
    }
  }
  RefreshDeviceInfo();
  return result;
}
