/*
 * Updates the MTP storage so that its tag becomes valid only after the data has been read back and
 * compared. MtpUpdate drives the other methods in order: erase, optional blank check, write, read
 * back, compare, tag, optional restart. The option word is read once at the start and decides
 * which of the optional stages run. The block loops and retries come from the shared storage
 * steps, which get the MTP command to use as a member pointer.
 */
#include "memory/MtpUpdate.h"

#include <algorithm>

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/BlockTransfer.h"
#include "memory/HeldBackTag.h"
#include "memory/MemoryFlowContext.h"
#include "memory/StorageCommands.h"
#include "memory/StorageSteps.h"

namespace {

constexpr uint32_t kTagAddress = 1;

}  // namespace

// The && keeps the erase from being sent when the old tag could not be overwritten, so a failure
// there leaves the rest of the storage as it was.
bool CMpFlow_MTP::MtpErase(uint32_t size) {
  CTraceScope trace("CMpFlow_MTP::MtpErase");
  IStorageCommands& c = m_flow.Commands();
  // The erase writes 0xFF from address 0 up, under the tag at address 1: the tag goes first.
  bool ok = UntagStoredCode(m_flow, kTagAddress, 1, &IStorageCommands::MTP_Write) &&
            RetryStep(m_flow, kEraseAttempts, kEraseRetryGapMs, [&] { return c.MTP_Erase(size); });
  // Posted whether or not the erase worked; the result travels only in the return value.
  ReportStatus(kMsgProgress, 30, 0);
  return ok;
}

// A failed read and a byte other than 0xFF both answer false; only the trace tells them apart.
bool CMpFlow_MTP::MP_CheckMTPEmpty() {
  CTraceScope trace("CMpFlow2::MP_CheckMTPEmpty");
  std::optional<bool> blank = StorageHeadIsBlank(m_flow, kBlockSize, &IStorageCommands::MTP_Read);
  if (!blank) TraceFailure(trace, "Read MTP Fail");
  return blank.value_or(false);
}

bool CMpFlow_MTP::MtpWrite(std::span<const uint8_t> image) {
  CTraceScope trace("CMpFlow_MTP::MtpWrite");
  return WriteStorageBlocks(m_flow, kBlockSize, 0, image, &IStorageCommands::MTP_Write);
}

// The caption also selects the progress figures: kRead gives {10, 80} in ReadStorageBlocks, where
// kVerify would give {70, 20}.
bool CMpFlow_MTP::MtpRead(std::span<uint8_t> buffer) {
  CTraceScope trace("CMpFlow_MTP::MtpRead");
  return ReadStorageBlocks(m_flow, kBlockSize, buffer, kRead, &IStorageCommands::MTP_Read);
}

int CMpFlow_MTP::MtpUpdate(std::span<uint8_t> image) {
  CTraceScope trace("CMTPInfo::MTP_Download");
  // Traces the text, posts the status and yields 0, so each failing step can leave with a single
  // return.
  auto fail = [&](const char* text, uint32_t status) {
    TraceFailure(trace, text);
    ReportStatus(kMsgFail, status, 0);
    return 0;
  };
  uint32_t options = m_flow.OptionWord();
  // Sized like the image, which the compare below relies on: std::equal takes its length from the
  // image alone.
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
    // Byte 1 of the image reads 0xFF until this object goes at the end of the block. With 0xA5
    // there, 0xFF is written, read back and compared as equal, and 0xA5 returns to the image on
    // every exit, failures included.
    CHeldBackTag<1> signature(image, kTagAddress);
    if (!MtpWrite(image)) return fail("Write MTP Fail\n", kUpdateMTPDataFail);
    if (!MtpRead(*readBack)) return fail("Read MTP Fail\n", kReadMTPFail);
    if (!std::equal(image.begin(), image.end(), readBack->begin())) {
      return fail("Check MTP Fail\n", kCompareDataFail);
    }
    // The command takes no value, so the byte held back above is not what supplies the tag.
    if (!m_flow.Commands().MTP_WriteTag()) return fail("Write MTP Tag Fail\n", kWriteTagFail);
  }

  // Independent of the write option: an erase without a write can also end in a restart, and then
  // the vendor code is not expected to run.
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
