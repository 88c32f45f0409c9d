/*
 * Holds the steps that storage updates share, with the memory type chosen by a pointer to an
 * IStorageCommands member. Calls through such a pointer are still virtual, so they reach the
 * override of the open camera's command object. The block steps announce a caption, then hand
 * TransferBlocks a callback that maps an offset to a storage address and a slice of the buffer.
 * RunSerialUpdate wraps a whole update and settles what happens to the serial number afterwards.
 */
#include "memory/StorageSteps.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/StatusOutput.h"
#include "memory/BlockTransfer.h"
#include "memory/HeldBackTag.h"
#include "memory/MemoryFlowContext.h"
#include "memory/StorageCommands.h"
#include "memory/StoredTag.h"

bool WriteStorageBlocks(IMemoryFlowContext& flow, uint32_t blockSize, uint32_t address,
                        std::span<const uint8_t> data, CBlockWrite write) {
  // Empty data counts as a failure, before any caption is posted, so an update with nothing to
  // write cannot pass as done.
  if (data.empty()) return false;
  ReportStatus(kMsgStatusText, kDownload, 0);
  IStorageCommands& c = flow.Commands();
  return TransferBlocks(flow, uint32_t(data.size()), blockSize, {50, 20},
                        [&](uint32_t offset, uint32_t length) {
                          // The offset counts within `data`, and the storage address is added on
                          // top: with address 0 and offset 4096, a length of 4096 sends bytes 4096
                          // to 8191.
                          return (c.*write)(address + offset, data.subspan(offset, length));
                        });
}

bool ReadStorageBlocks(IMemoryFlowContext& flow, uint32_t blockSize, std::span<uint8_t> buffer,
                       uint32_t caption, CBlockRead read) {
  if (buffer.empty()) return false;
  ReportStatus(kMsgStatusText, caption, 0);
  // Any caption other than kVerify gets the wide range, as for a read that stands alone.
  CProgressRange progress = caption == kVerify ? CProgressRange{70, 20} : CProgressRange{10, 80};
  IStorageCommands& c = flow.Commands();
  return TransferBlocks(flow, uint32_t(buffer.size()), blockSize, progress,
                        [&](uint32_t offset, uint32_t length) {
                          return (c.*read)(offset, buffer.subspan(offset, length));
                        });
}

// Three outcomes: nullopt when the read failed, false when some byte is not 0xFF, true when the
// head is blank. Callers must not take nullopt for blank.
std::optional<bool> StorageHeadIsBlank(IMemoryFlowContext& flow, uint32_t blockSize,
                                       CBlockRead read) {
  ReportStatus(kMsgStatusText, kCheckEmpty, 0);
  IStorageCommands& c = flow.Commands();
  std::array<uint8_t, kStorageHeadSize> head{};
  bool ok = TransferBlocks(flow, kStorageHeadSize, blockSize, {30, 20},
                           [&](uint32_t offset, uint32_t length) {
                             return (c.*read)(offset, std::span(head).subspan(offset, length));
                           });
  if (!ok) return std::nullopt;
  return std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0xFF; });
}

bool UntagStoredCode(IMemoryFlowContext& flow, uint32_t address, uint32_t size, CBlockWrite write) {
  // Declared outside the callback so that the same bytes serve every attempt. For the MTP tag this
  // is a single 0xFF at address 1.
  const std::vector<uint8_t> untagged(size, kUntaggedByte);
  // The commands are asked for at the write, as for every block.
  return RetryStep(flow, kBlockAttempts, 0,
                   [&] { return (flow.Commands().*write)(address, untagged); });
}

// `update` has to fill in `code` when it fails and keep `tag` current, because the serial number's
// fate hangs on it.
int RunSerialUpdate(IMemoryFlowContext& flow, std::span<uint8_t> image,
                    const std::function<bool(uint32_t& code, TagState& tag)>& update,
                    const std::function<bool()>& protect) {
  // The span is only tested here; the buffer remains available through the flow's
  // ReadBackBuffer().
  if (!flow.ReplaceReadBackBuffer(image.size())) {
    ReportStatus(kMsgFail, kMallocDataFail, 0);
    return 0;
  }
  // Nothing has been sent to the storage yet, so this exit needs neither `protect` nor a serial
  // number advance.
  if (flow.IsStopRequested()) {
    ReportStatus(kMsgFail, kResetDeviceFail, 0);
    return 0;
  }
  uint32_t code = 0;
  // Starts as not sent, so an update that fails before reaching its tag leaves the serial number
  // free for the next try.
  TagState tag = TagState::kNotSent;
  if (!update(code, tag)) {
    // Both answers are ignored: the code posted below stays that of the step that failed, not of
    // this tidying up.
    flow.Commands().ChangeDataControlSize(8);
    protect();
    // The unit may boot with this number: it must never go to another camera.
    if (tag == TagState::kSent) ReportStatus(kMsgAdvanceSerial, 0, 0);
    ReportStatus(kMsgFail, code, 0);
    return 0;
  }
  // Success always uses up the number, whatever `tag` says.
  ReportStatus(kMsgAdvanceSerial, 0, 0);
  return 1;
}
