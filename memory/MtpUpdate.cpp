#include "memory/MtpUpdate.h"

#include <algorithm>
#include <array>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/BlockTransfer.h"
#include "memory/HeldBackTag.h"
#include "memory/MemoryFlowContext.h"
#include "memory/StorageCommands.h"

namespace {

constexpr uint32_t kTagAddress = 1;

}  // namespace

bool CMpFlow_MTP::MtpErase(uint32_t size) {
  CTraceScope trace("CMpFlow_MTP::MtpErase");
  IStorageCommands& c = m_flow.Commands();
  bool ok = RetryStep(m_flow, kEraseAttempts, kEraseRetryGapMs, [&] { return c.MTP_Erase(size); });
  ReportStatus(kMsgProgress, 30, 0);
  return ok;
}

bool CMpFlow_MTP::MP_CheckMTPEmpty() {
  CTraceScope trace("CMpFlow2::MP_CheckMTPEmpty");
  ReportStatus(kMsgStatusText, kCheckEmpty, 0);
  IStorageCommands& c = m_flow.Commands();
  // A buffer of its own: the image, and so the read-back buffer, may be shorter than this.
  std::array<uint8_t, kBlankCheckSize> head{};
  bool read = TransferBlocks(m_flow, kBlankCheckSize, kBlockSize, {30, 20},
                             [&](uint32_t offset, uint32_t length) {
                               return c.MTP_Read(offset, std::span(head).subspan(offset, length));
                             });
  if (!read) {
    TraceFailure(trace, "Read MTP Fail");
    return false;
  }
  return std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0xFF; });
}

bool CMpFlow_MTP::MtpWrite(std::span<const uint8_t> image) {
  CTraceScope trace("CMpFlow_MTP::MtpWrite");
  if (image.empty()) return false;
  ReportStatus(kMsgStatusText, kDownload, 0);
  IStorageCommands& c = m_flow.Commands();
  return TransferBlocks(m_flow, uint32_t(image.size()), kBlockSize, {50, 20},
                        [&](uint32_t offset, uint32_t length) {
                          return c.MTP_Write(offset, image.subspan(offset, length));
                        });
}

bool CMpFlow_MTP::MtpRead(std::span<uint8_t> buffer) {
  CTraceScope trace("CMpFlow_MTP::MtpRead");
  if (buffer.empty()) return false;
  ReportStatus(kMsgStatusText, kRead, 0);
  IStorageCommands& c = m_flow.Commands();
  return TransferBlocks(m_flow, uint32_t(buffer.size()), kBlockSize, {10, 80},
                        [&](uint32_t offset, uint32_t length) {
                          return c.MTP_Read(offset, buffer.subspan(offset, length));
                        });
}

int CMpFlow_MTP::MtpUpdate(std::span<uint8_t> image) {
  CTraceScope trace("CMTPInfo::MTP_Download");
  auto fail = [&](const char* text, uint32_t status) {
    TraceFailure(trace, text);
    ReportStatus(kMsgFail, status, 0);
    return 0;
  };
  uint32_t options = m_flow.OptionWord();
  std::optional<std::span<uint8_t>> readBack = m_flow.ReplaceReadBackBuffer(image.size());
  if (!readBack) {
    ReportStatus(kMsgFail, kMallocDataFail, 0);
    return 0;
  }

  if (!MtpErase(kEraseSize)) return fail("Erase MTP Fail\n", kEraseMTPFail);
  if ((options & kOptionBlankCheck) && !MP_CheckMTPEmpty()) {
    return fail("Check MTP Empty Fail\n", kCheckEmptyFail);
  }

  if (options & kOptionWriteVerifyTag) {
    CHeldBackTag<1> signature(image, kTagAddress);
    if (!MtpWrite(image)) return fail("Write MTP Fail\n", kUpdateMTPDataFail);
    if (!MtpRead(*readBack)) return fail("Read MTP Fail\n", kReadMTPFail);
    if (!std::equal(image.begin(), image.end(), readBack->begin())) {
      return fail("Check MTP Fail\n", kCompareDataFail);
    }
    if (!m_flow.Commands().MTP_WriteTag()) return fail("Write MTP Tag Fail\n", kWriteTagFail);
  }

  if (options & kOptionRestartOnNewCode) {
    ReportStatus(kMsgStatusText, kResetToNewCode, 0);
    if (!m_flow.RestartOnNewCode()) return fail("Devcie ResetToRom Fail\n", kResetDeviceFail);
    // The tag byte is not read back: a tag write that did not take shows only as a camera
    // that restarted in its ROM code.
    if ((options & kOptionWriteVerifyTag) && !m_flow.IsCacheMode()) {
      return fail("Device is not in cache mode\n", kDeviceIsNotInCacheMode);
    }
  }
  return 1;
}
