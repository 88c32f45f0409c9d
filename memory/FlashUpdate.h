#pragma once

#include <cstdint>
#include <span>

class IMemoryFlowContext;
enum class TagState;

// The SPI flash update: lift write protection, erase, check blank, write in 4096-byte
// blocks, read back and compare, write the tag held back during the data write, restore
// protection and restart on the new code. Every step answers true on success.
class CMpFlow_Flash {
 public:
  static constexpr uint32_t kBlockSize = 4096;

  explicit CMpFlow_Flash(IMemoryFlowContext& flow) : m_flow(flow) {}

  // The whole update as the flash downloads run it: posts the failure code of the step that
  // failed, or 1053 when the write succeeded. 1 or 0.
  int FlashUpdate(std::span<uint8_t> image);
  // The update itself; on failure `code` holds the status code to post and `tag` how far the
  // update got with the tag. The image bytes at "TagAddress" are 0xFF, 0xFF while the data
  // goes out and are put back afterwards.
  bool FF_UpdateEx_Standard(std::span<uint8_t> image, uint32_t& code, TagState& tag);

  bool DisableWriteProtect();
  bool EnableWriteProtect();
  bool EraseChip();
  bool WriteBlocks(uint32_t address, std::span<const uint8_t> data);
  // caption: 41722 "Verify" or 41735 "Read" (their progress ranges differ).
  bool ReadBlocks(std::span<uint8_t> buffer, uint32_t caption);
  // Reads `buffer.size()` bytes from address 0; true when every byte is 0xFF.
  bool MP_CheckSPIFlashEmpty(std::span<uint8_t> buffer);
  bool WriteTag(std::span<const uint8_t, 2> tag, uint32_t address);

 private:
  IMemoryFlowContext& m_flow;
};
