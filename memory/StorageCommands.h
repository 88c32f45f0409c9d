#pragma once

#include <cstdint>
#include <span>

// The vendor commands the storage sequences send to the open camera, each answering true
// when the camera carried it out. A transfer here is one command; the sequences cut the data
// into blocks, retry and report progress themselves.
class IStorageCommands {
 public:
  virtual ~IStorageCommands() = default;

  // Controller memory and registers.
  virtual bool ReadMem(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool WriteMem(uint32_t addr, std::span<const uint8_t> in) = 0;
  // Asks the camera for data blocks of `size` bytes; false when it keeps another size.
  virtual bool ChangeDataControlSize(uint16_t size) = 0;

  // SPI serial flash.
  virtual bool SPI_SF_Read(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool SPI_SF_Write(uint32_t addr, std::span<const uint8_t> in) = 0;
  virtual bool SPI_SF_ReadSr(uint8_t& sr) = 0;
  virtual bool SPI_SF_WriteSr(uint8_t value) = 0;
  virtual bool SPI_SF_EraseChip(uint32_t timeoutMs) = 0;
  // The 4096-byte sector that starts at `addr`.
  virtual bool SPI_SF_EraseSector(uint32_t addr) = 0;
  // The part's JEDEC identifier: manufacturer, memory type, capacity (then zeros).
  virtual bool SPI_SF_ReadID(std::span<uint8_t, 8> id) = 0;

  // I2C EEPROM with 16-bit addressing.
  virtual bool I2C_EEP16_Read(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool I2C_EEP16_Write(uint32_t addr, std::span<const uint8_t> in) = 0;
  // 0xA5 at address 1.
  virtual bool I2C_EEP16_WriteTag() = 0;

  // I2C EEPROM with 8-bit addressing.
  virtual bool I2C_EEP8_Read(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool I2C_EEP8_Write(uint32_t addr, std::span<const uint8_t> in) = 0;
  // `size` bytes of 0xFF from address 0.
  virtual bool I2C_EEP8_Erase(uint32_t size) = 0;
  virtual bool I2C_EEP8_WriteTag() = 0;

  // MTP (memory mode 3).
  virtual bool MTP_Read(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool MTP_Write(uint32_t addr, std::span<const uint8_t> in) = 0;
  virtual bool MTP_Erase(uint32_t size) = 0;
  virtual bool MTP_WriteTag() = 0;
};
