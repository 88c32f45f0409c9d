#pragma once

#include <cstdint>

#include "memory/StorageCommands.h"

class CKvCam;

// The storage commands of a 7309 behind the MIPI bridge: its memory and its SPI flash
// through the bridge entry points. A flash write goes out as pipelined sections of
// kSection bytes and is confirmed before it answers. The 7309 has no EEPROM or MTP.
class C7309StorageCommands final : public IStorageCommands {
 public:
  static constexpr uint32_t kSection = 256;

  explicit C7309StorageCommands(CKvCam& cam) : m_cam(cam) {}

  bool ReadMem(uint32_t addr, std::span<uint8_t> out) override;
  bool WriteMem(uint32_t addr, std::span<const uint8_t> in) override;
  // The bridge's mailbox transfers do not change with the data control size.
  bool ChangeDataControlSize(uint16_t) override { return true; }
  bool SPI_SF_Read(uint32_t addr, std::span<uint8_t> out) override;
  bool SPI_SF_Write(uint32_t addr, std::span<const uint8_t> in) override;
  bool SPI_SF_ReadSr(uint8_t& sr) override;
  bool SPI_SF_WriteSr(uint8_t value) override;
  bool SPI_SF_EraseChip(uint32_t timeoutMs) override;
  bool SPI_SF_EraseSector(uint32_t addr) override;
  // The bridge carries no identifier read: the flash update then erases the whole part.
  bool SPI_SF_ReadID(std::span<uint8_t, 8>) override { return false; }
  bool I2C_EEP16_Read(uint32_t, std::span<uint8_t>) override { return false; }
  bool I2C_EEP16_Write(uint32_t, std::span<const uint8_t>) override { return false; }
  bool I2C_EEP16_WriteTag() override { return false; }
  bool I2C_EEP8_Read(uint32_t, std::span<uint8_t>) override { return false; }
  bool I2C_EEP8_Write(uint32_t, std::span<const uint8_t>) override { return false; }
  bool I2C_EEP8_Erase(uint32_t) override { return false; }
  bool I2C_EEP8_WriteTag() override { return false; }
  bool MTP_Read(uint32_t, std::span<uint8_t>) override { return false; }
  bool MTP_Write(uint32_t, std::span<const uint8_t>) override { return false; }
  bool MTP_Erase(uint32_t) override { return false; }
  bool MTP_WriteTag() override { return false; }

 private:
  CKvCam& m_cam;
};
