/*
 * Runs storage transfers block by block with retries, stopping early on request and reporting
 * progress after each finished block.
 */
#include "memory/BlockTransfer.h"

#include <algorithm>

#include "base/StatusOutput.h"
#include "memory/MemoryFlowContext.h"
#include "platform/Clock.h"

bool RetryStep(IMemoryFlowContext& flow, int attempts, uint32_t gapMs,
               const std::function<bool()>& step) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (flow.IsStopRequested()) return false;
    if (step()) return true;
    // Also waits after the last failure: three attempts with a gap of 128 ms wait 384 ms in all.
    if (gapMs) GetClock().SleepMs(gapMs);
  }
  return false;
}

bool TransferBlocks(IMemoryFlowContext& flow, uint32_t total, uint32_t blockSize,
                    CProgressRange progress,
                    const std::function<bool(uint32_t offset, uint32_t length)>& block) {
  uint32_t done = 0;
  while (done < total) {
    // A total of 10000 in blocks of 4096 gives 4096, 4096 and 1808. blockSize must not be 0, or
    // done would never advance.
    uint32_t length = std::min(blockSize, total - done);
    if (!RetryStep(flow, kBlockAttempts, 0, [&] { return block(done, length); })) return false;
    done += length;
    // The product is taken in 64 bits, as done times range can exceed 32.
    uint64_t percent = progress.base + uint64_t(done) * progress.range / total;
    ReportStatus(kMsgProgress, percent, 0);
  }
  return true;
}
