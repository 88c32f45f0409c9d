#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/Trace.h"

class IMemoryFlowContext;
class IStorageCommands;

// One block command of a storage: address, then the bytes.
using CBlockWrite = bool (IStorageCommands::*)(uint32_t addr, std::span<const uint8_t> in);
using CBlockRead = bool (IStorageCommands::*)(uint32_t addr, std::span<uint8_t> out);

// The data write of the EEPROM and MTP: caption 41721 "Download", progress 50 to 70. An empty
// image writes nothing and fails.
bool WriteStorageBlocks(IMemoryFlowContext& flow, uint32_t blockSize, uint32_t address,
                        std::span<const uint8_t> data, CBlockWrite write);
// Their read from address 0 under `caption`: 41722 "Verify" runs from 70 to 90, a plain read
// from 10 to 90. An empty buffer reads nothing and fails.
bool ReadStorageBlocks(IMemoryFlowContext& flow, uint32_t blockSize, std::span<uint8_t> buffer,
                       uint32_t caption, CBlockRead read);
inline constexpr uint32_t kStorageHeadSize = 64;

// Their blank check after the erase: the first 64 bytes, read into a buffer of its own (the
// image, and so the read-back buffer, may be shorter). nullopt when the read failed, else
// whether every byte is 0xFF.
std::optional<bool> StorageHeadIsBlank(IMemoryFlowContext& flow, uint32_t blockSize,
                                       CBlockRead read);

// The first write of an update, before any other byte of the storage changes: the old code's
// tag, on its own, back to 0xFF. An erase or a data write cut part-way afterwards then leaves
// no tag over code that is neither the old image nor the new one. Tried up to 8 times; a stop
// request ends the tries with failure.
bool UntagStoredCode(IMemoryFlowContext& flow, uint32_t address, uint32_t size, CBlockWrite write);

enum class TagState;

// An update of an image that carries the serial number: a read-back buffer the size of the
// image, nothing done once a stop is requested, then `update`, which tells how far it got
// with the tag. The number counts as used (1053 posted, the dialog advances the serial-number
// file) when the update succeeds, and also when it fails after the tag's write was sent,
// unless the storage showed no tag; 1053 then goes before the failure code. A failed update
// leaves the data control at 8 bytes and the storage protected again before its code is
// posted. 1 or 0.
int RunSerialUpdate(IMemoryFlowContext& flow, std::span<uint8_t> image,
                    const std::function<bool(uint32_t& code, TagState& tag)>& update,
                    const std::function<bool()>& protect);

// The failure of a step inside an update: its text goes to the trace, its code to the
// update's caller, and the update answers false.
inline auto StepFailure(const CTraceContext& trace, uint32_t& code) {
  return [&trace, &code](const char* text, uint32_t status) {
    TraceFailure(trace, text);
    code = status;
    return false;
  };
}
