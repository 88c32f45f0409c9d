#pragma once

#include <cstdint>
#include <functional>

class IMemoryFlowContext;

// How a transfer reports progress: after each block, base + done x range / total percent.
struct CProgressRange {
  uint32_t base;
  uint32_t range;
};

// Moves `total` bytes from storage address 0 in blocks of `blockSize` (the last one shorter),
// each through `block(offset, length)` and tried up to 8 times. A stop request, tested before
// every attempt, ends the transfer with failure, as does a block that fails 8 times.
bool TransferBlocks(IMemoryFlowContext& flow, uint32_t total, uint32_t blockSize,
                    CProgressRange progress,
                    const std::function<bool(uint32_t offset, uint32_t length)>& block);

// Up to `attempts` tries of `step`, waiting `gapMs` after each failed one; a stop request
// ends them with failure.
bool RetryStep(IMemoryFlowContext& flow, int attempts, uint32_t gapMs,
               const std::function<bool()>& step);

inline constexpr int kBlockAttempts = 8;
inline constexpr int kEraseAttempts = 3;
inline constexpr uint32_t kEraseRetryGapMs = 128;
