#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "memory/StorageSteps.h"

class IMemoryFlowContext;

// How far an update got with the tag that marks its code valid. Once the tag's write has been
// sent, the unit may boot the new image, serial number and all, so the number counts as used
// whatever the update reports afterwards. Only the storage, read back without the tag, shows
// that the unit cannot carry it.
enum class TagState { kNotSent, kSent, kAbsent };

// Reads the tag back: true when the bytes at `address` are `tag`, false when they are not,
// nullopt when they cannot be read (each read tried up to 8 times, a stop request ends them).
std::optional<bool> StoredTagIs(IMemoryFlowContext& flow, uint32_t address,
                                std::span<const uint8_t> tag, CBlockRead read);

// A tag whose write was sent, after a sign that it may not have taken (its write failed, or
// the camera did not come back on its new code): kAbsent when the storage shows no tag, else
// kSent, since a tag that cannot be read may still be there.
TagState TagStateInStorage(IMemoryFlowContext& flow, uint32_t address, std::span<const uint8_t> tag,
                           CBlockRead read);
