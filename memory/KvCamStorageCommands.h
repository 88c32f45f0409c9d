/*
 * Puts a camera session behind the storage command interface, so a sequence that knows only
 * IStorageCommands reaches the session's entry points by virtual call. The object holds a
 * reference and a flags word and keeps no transfer state between commands. The session has to
 * outlive it.
 */
#pragma once

#include <cstdint>

#include "memory/StorageCommands.h"

class CKvCam;

// The storage commands through the entry points of a camera session, on its current camera,
// with the handler's transport flags word.
class CKvCamStorageCommands final : public IStorageCommands {
 public:
  explicit CKvCamStorageCommands(CKvCam& cam, uint32_t flags = 0) : m_cam(cam), m_flags(flags) {}
  // Takes effect from the next command on, since each one reads the member when it is called.
  void SetFlags(uint32_t flags) { m_flags = flags; }
  uint32_t Flags() const { return m_flags; }

  bool ReadMem(uint32_t addr, std::span<uint8_t> out) override;
  bool WriteMem(uint32_t addr, std::span<const uint8_t> in) override;
  bool ChangeDataControlSize(uint16_t size) override;
  bool SPI_SF_Read(uint32_t addr, std::span<uint8_t> out) override;
  bool SPI_SF_Write(uint32_t addr, std::span<const uint8_t> in) override;
  bool SPI_SF_ReadSr(uint8_t& sr) override;
  bool SPI_SF_WriteSr(uint8_t value) override;
  bool SPI_SF_EraseChip(uint32_t timeoutMs) override;
  bool SPI_SF_EraseSector(uint32_t addr) override;
  bool SPI_SF_ReadID(std::span<uint8_t, 8> id) override;
  bool I2C_EEP16_Read(uint32_t addr, std::span<uint8_t> out) override;
  bool I2C_EEP16_Write(uint32_t addr, std::span<const uint8_t> in) override;
  bool I2C_EEP16_WriteTag() override;
  bool I2C_EEP8_Read(uint32_t addr, std::span<uint8_t> out) override;
  bool I2C_EEP8_Write(uint32_t addr, std::span<const uint8_t> in) override;
  bool I2C_EEP8_Erase(uint32_t size) override;
  bool I2C_EEP8_WriteTag() override;
  bool MTP_Read(uint32_t addr, std::span<uint8_t> out) override;
  bool MTP_Write(uint32_t addr, std::span<const uint8_t> in) override;
  bool MTP_Erase(uint32_t size) override;
  bool MTP_WriteTag() override;

 private:
  // Not owned. As a reference it cannot be pointed at another session, so a different session
  // needs a new object.
  CKvCam& m_cam;
  uint32_t m_flags;
};
