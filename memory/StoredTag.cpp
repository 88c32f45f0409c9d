/*
 * Reads a tag's bytes back from storage with retries, compares them, and turns the outcome into
 * how far an update got with its tag.
 */
#include "memory/StoredTag.h"

#include <algorithm>
#include <vector>

#include "memory/BlockTransfer.h"
#include "memory/MemoryFlowContext.h"
#include "memory/StorageCommands.h"

std::optional<bool> StoredTagIs(IMemoryFlowContext& flow, uint32_t address,
                                std::span<const uint8_t> tag, CBlockRead read) {
  std::vector<uint8_t> stored(tag.size());
  // The commands are asked for at the read: after a restart they are the camera found again.
  bool ok =
      RetryStep(flow, kBlockAttempts, 0, [&] { return (flow.Commands().*read)(address, stored); });
  if (!ok) return std::nullopt;
  return std::equal(stored.begin(), stored.end(), tag.begin(), tag.end());
}

TagState TagStateInStorage(IMemoryFlowContext& flow, uint32_t address, std::span<const uint8_t> tag,
                           CBlockRead read) {
  const std::optional<bool> present = StoredTagIs(flow, address, tag, read);
  // The optional is tested before it is dereferenced, since reading an empty one is undefined;
  // only a completed read with differing bytes gives kAbsent.
  return present && !*present ? TagState::kAbsent : TagState::kSent;
}
