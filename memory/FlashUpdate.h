#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "memory/BlockTransfer.h"
#include "memory/FlashPlan.h"

class IMemoryFlowContext;
enum class TagState;

// The SPI flash update: lift write protection, erase, check blank, write in 4096-byte
// blocks, read back and compare, write the tag held back during the data write, restore
// protection and restart on the new code. On a part whose size its JEDEC identifier gives,
// only what must change is erased and written. Every step answers true on success.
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
  // The part's size from its JEDEC identifier; nullopt when it cannot be read or does not
  // hold an image of `imageSize` bytes.
  std::optional<uint32_t> PartSize(size_t imageSize);
  // Erases the 4096-byte sectors that start at `sectors`, under caption "Erasing".
  bool EraseSectors(std::span<const uint32_t> sectors);

 private:
  // Programs the stored tag's two bytes to 0x0000, on their own, before anything else of the
  // part changes, so that an update cut anywhere afterwards leaves no valid tag.
  bool TakeOldTagAway(uint32_t address);
  // The tag, last: from its write the serial number counts as used. nullptr when it went out,
  // else the failure's text (its code is 41712), with `state` telling what the flash shows.
  const char* WriteTagLast(std::span<const uint8_t, 2> tag, uint32_t address, TagState& state);
  // The update of a part of known size: reads what it holds, takes the old tag away, erases
  // only the sectors whose bytes cannot become the image's by programming, programs only the
  // image's pages that are not all 0xFF and do not hold their bytes yet, reads back every byte
  // the image covers and every erased sector beyond it, and writes the tag last. A part that
  // already holds the image with its tag is only read back.
  // `stored` is the whole part, its first block read.
  bool UpdateWhatDiffers(std::span<uint8_t> image, std::vector<uint8_t>& stored,
                         std::span<uint8_t> readBack, uint32_t& code, TagState& tag);
  // The update of a part of unknown size or slow to read, and the erase alone: the old tag
  // taken away, chip erase, blank check, then with option bit 4 the whole image written, read
  // back and tagged.
  bool EraseChipAndWrite(std::span<uint8_t> image, std::span<uint8_t> readBack, uint32_t& code,
                         TagState& tag);
  // Moves each run in blocks that never cross a 4096-byte boundary, each tried up to 8 times,
  // with progress over the runs' sum.
  bool TransferRuns(std::span<const CFlashRun> runs, CProgressRange progress,
                    const std::function<bool(uint32_t address, uint32_t length)>& block);

  IMemoryFlowContext& m_flow;
};
