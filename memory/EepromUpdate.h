#pragma once

#include <cstdint>
#include <span>

#include "memory/StorageSteps.h"

class IMemoryFlowContext;
enum class TagState;
struct CTraceContext;

// The I2C EEPROM sequences: the 16-bit update, the 8-bit download steps and the write
// protection of the EEPROM's WP pin. Data moves in blocks of the part's page ("EEPROM Page
// Size", 8 bytes unless set), each inside one page, so that every block is one page write;
// the tag (0xA5 at address 1) is held back during the data write and written last.
class CMpFlow_Eeprom {
 public:
  static constexpr uint32_t kDefaultPageSize = 8;
  static constexpr uint32_t kBlankCheckSize = kStorageHeadSize;

  explicit CMpFlow_Eeprom(IMemoryFlowContext& flow);

  // "EEPROM Page Size" of section "Lumicarve Config": a power of two from 8 to 256 bytes (a
  // 24C01/02 writes 8-byte pages, a 24C64 32-byte ones); another value is refused in the trace
  // and the default 8 used.
  static uint32_t ConfiguredPageSize();
  uint32_t BlockSize() const { return m_blockSize; }

  // The 16-bit update as its download runs it: posts the failure code of the step that
  // failed, or 1053 when the write succeeded. 1 or 0.
  int EepromUpdate(std::span<uint8_t> image);
  // On failure `code` holds the status code to post and `tag` how far the update got with the
  // tag.
  bool EE16_UpdateEx_Cmd2(std::span<uint8_t> image, uint32_t& code, TagState& tag);

  // The 8-bit download's steps after the ROM device is open, from lifting the protection to
  // the restart; each failure is posted with its code. The caller posts progress 100 and
  // 41854 on success. 1 or 0.
  int Eeprom8Update(std::span<uint8_t> image);

  bool EepromWriteProtectOff();
  bool EepromWriteProtectOn();

  bool Eeprom16Write(uint32_t address, std::span<const uint8_t> data);
  // caption: 41722 "Verify" or 41735 "Read".
  bool Eeprom16Read(std::span<uint8_t> buffer, uint32_t caption);
  bool Eeprom16Erase(uint32_t size);
  bool Eeprom8Write(uint32_t address, std::span<const uint8_t> data);
  bool Eeprom8Read(std::span<uint8_t> buffer, uint32_t caption);
  bool Eeprom8Erase(uint32_t size);
  // True when the first 64 bytes read 0xFF.
  bool Eeprom8BlankCheck();
  bool Eeprom8WriteTag();

 private:
  // The data write with the signature byte held back, the read-back compare (the 16-bit
  // update's under "Verify", the 8-bit download's under "Read") and then the tag. 0, or the
  // code of the step that failed, its text traced under `trace`.
  uint32_t WriteVerifyTag(const CTraceContext& trace, std::span<uint8_t> image,
                          std::span<uint8_t> readBack, bool sixteenBit, TagState& tag);
  // After the restart on the new code (or, without one, in its place): the camera must run
  // the code just tagged, or without a restart the tag byte must read back. 0, or 41935 with
  // `tag` telling whether the storage showed the tag missing.
  uint32_t CheckTagTook(const CTraceContext& trace, bool sixteenBit, TagState& tag);

  // Writes `size` bytes of 0xFF from address 0 in blocks, the tag byte first on its own.
  bool Fill(uint32_t size, CBlockWrite write);

  IMemoryFlowContext& m_flow;
  uint32_t m_blockSize;
};
