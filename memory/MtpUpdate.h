#pragma once

#include <cstdint>
#include <span>

#include "memory/StorageSteps.h"

class IMemoryFlowContext;

// The MTP download steps: erase, blank check, write in 4096-byte blocks, read back, compare
// and the tag (0xA5 at address 1) held back until the data has verified. No write protection.
class CMpFlow_MTP {
 public:
  static constexpr uint32_t kBlockSize = 4096;
  static constexpr uint32_t kEraseSize = 64;
  static constexpr uint32_t kBlankCheckSize = kStorageHeadSize;

  explicit CMpFlow_MTP(IMemoryFlowContext& flow) : m_flow(flow) {}

  // The download's steps after the ROM device is open, up to the restart; each failure is
  // posted with its code. The caller posts progress 100 and 41913 on success. 1 or 0.
  int MtpUpdate(std::span<uint8_t> image);

  bool MtpErase(uint32_t size);
  // True when the first 64 bytes read 0xFF.
  bool MP_CheckMTPEmpty();
  bool MtpWrite(std::span<const uint8_t> image);
  bool MtpRead(std::span<uint8_t> buffer);

 private:
  IMemoryFlowContext& m_flow;
};
