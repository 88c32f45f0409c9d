#pragma once

#include <cstdint>

#include "transport/ExtUnit.h"

// The first-generation vendor requests: resets, SPI and NOR flash and the long I2C transfers
// go as USB vendor requests; every other operation goes over the extension unit. Vendor
// requests are sent without the command lock.
class CVendorRequestV1 : public CExtUnit {
 public:
  static constexpr uint32_t kPieceSize = 4096;

  CVendorRequestV1(IUsbDevice& device, uint8_t unitId, uint8_t interfaceNumber, ICommandLock* lock);

  uint32_t ResetToUpdateFW(uint16_t value) override;
  uint32_t ResetToNewCode(uint16_t value) override;
  uint32_t ResetToRom() override;
  uint32_t NorFlash_Erase() override;
  uint32_t NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                         void* user) override;
  uint32_t NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                          void* user) override;
  uint32_t NorFlash_WriteTag() override;
  uint32_t SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t readMode,
                       VcmdProgress progress, void* user) override;
  uint32_t SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                        void* user) override;
  uint32_t SPI_SF_EraseChip(uint32_t timeoutMs) override;
  uint32_t SPI_SF_WriteTag() override;
  uint32_t I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                       VcmdProgress progress, void* user) override;
  uint32_t I2CLongWrite(uint8_t slave, uint16_t reg, uint32_t pieceSize, uint32_t len,
                        const uint8_t* data, VcmdProgress progress, void* user) override;
  uint32_t VendorV1Request() override;

  // The transport's own one-byte read (0xC0 0x06) and one-byte setting (0x40 0x10).
  virtual uint32_t ReadVendorByte(uint8_t* value);
  virtual uint32_t SetVendorByte(uint8_t value);

 private:
  uint32_t SendRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                       uint8_t* data, uint16_t length);
  uint32_t FlashPieces(uint8_t requestType, uint8_t request, uint8_t kind, uint32_t addr,
                       uint32_t len, uint8_t* buf, VcmdProgress progress, void* user);
};
