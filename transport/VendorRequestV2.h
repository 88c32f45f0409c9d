/*
 * Carries out camera commands as USB vendor requests on one device. The public overrides cover
 * memory, flash, EEPROM, sensor and I2C access. The private helpers take a request record plus the
 * arguments that vary, and differ in the shape of the transfer: no data, one byte in, one range,
 * or a range cut into pieces. The class adds a single data field, the device reference, so
 * addresses, buffers and progress callbacks travel as arguments.
 */
#pragma once

#include <cstdint>

#include "platform/UsbDevice.h"
#include "transport/VendorCmdCommon.h"

// Used only by reference in this header, so the bare declaration is enough; code that reads its
// fields needs the full definition.
struct CVendorRequestRecord;

// The second-generation vendor requests: every operation is one USB vendor request, or a run
// of them for ranges of more than 4096 bytes. Sent without the command lock.
// The wait of a chip erase: "EraseTimeOut" of 0 or below waits the default, and no wait is
// longer than the maximum.
inline constexpr uint32_t kEraseChipDefaultMs = 5000;
inline constexpr uint32_t kEraseChipMaxMs = 600000;
// By the rule above, 0 gives 5000, 30000 stays 30000 and 700000 is cut to 600000. The parameter is
// unsigned, so a setting below 0 has to become 0 before the call: converted as it is, -1 would
// arrive as 4294967295 and count as too long, not as unset.
uint32_t EraseChipWaitMs(uint32_t timeoutMs);

class CVendorRequestV2 : public CVendorCmdCommon {
 public:
  // The longest range that goes out as one request: 4096 bytes take one, 4097 take two, and 10000
  // take three, of 4096, 4096 and 1808 bytes.
  static constexpr uint32_t kPieceSize = 4096;

  explicit CVendorRequestV2(IUsbDevice& device);

  uint32_t GetDevStatus(uint32_t first, uint8_t* buf, uint32_t len) override;
  uint32_t ResetToUpdateFW(uint16_t value) override;
  uint32_t ResetToNewCode(uint16_t value) override;
  uint32_t ResetToRom() override;
  uint32_t ReadIMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                    void* user) override;
  uint32_t ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                   void* user) override;
  uint32_t WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                    void* user) override;
  uint32_t ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                    void* user) override;
  uint32_t ReadPhy(uint32_t addr, uint32_t len, uint8_t* buf) override;
  uint32_t WritePhy(uint32_t addr, uint32_t len, const uint8_t* buf) override;
  uint32_t NorFlash_Erase() override;
  uint32_t NorFlash_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                         void* user) override;
  uint32_t NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                          void* user) override;
  uint32_t NorFlash_WriteTag() override;
  uint32_t SPI_SF_ReadID(uint8_t* id8) override;
  uint32_t SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t readMode,
                       VcmdProgress progress, void* user) override;
  uint32_t SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                        void* user) override;
  uint32_t SPI_SF_ReadSr(uint8_t* sr) override;
  uint32_t SPI_SF_WriteSr(uint8_t value) override;
  uint32_t SPI_SF_EraseChip(uint32_t timeoutMs) override;
  uint32_t SPI_SF_EraseSector(uint32_t addr, uint32_t sectorSize) override;
  uint32_t SPI_SF_WriteTag() override;
  uint32_t I2C_EEP8_Erase(uint32_t size) override;
  uint32_t I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                         void* user) override;
  uint32_t I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                          void* user) override;
  uint32_t I2C_EEP8_WriteTag() override;
  uint32_t I2C_EEP16_Erase(uint32_t size) override;
  uint32_t I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                          void* user) override;
  uint32_t I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                           void* user) override;
  uint32_t I2C_EEP16_WriteTag() override;
  uint32_t AuxMem_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                       void* user) override;
  uint32_t AuxMem_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                        void* user) override;
  uint32_t MTP_Erase(uint32_t size) override;
  uint32_t MTP_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode, VcmdProgress progress,
                    void* user) override;
  uint32_t MTP_Write(uint32_t addr, uint32_t len, const uint8_t* buf, uint8_t mode,
                     VcmdProgress progress, void* user) override;
  uint32_t MTP_WriteTag() override;
  uint32_t I2CRead(int widthFlag, uint32_t reg, uint16_t* value) override;
  uint32_t I2CWrite(int widthFlag, uint32_t reg, uint16_t value) override;
  uint32_t GetSensorImgDir(uint8_t* value) override;
  uint32_t SetSensorImgDir(uint8_t value) override;
  uint32_t GetSensorEffect(uint8_t* value) override;
  uint32_t SetSensorEffect(uint8_t value) override;
  uint32_t UnusedReadByte1(uint8_t* value) override;
  uint32_t UnusedReadByte2(uint8_t* value) override;
  uint32_t UnusedReadByte3(uint8_t* value) override;
  uint32_t I2CGenRead(uint8_t slave, uint32_t len, uint8_t* buf) override;
  uint32_t I2CGenWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;
  uint32_t I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* buf) override;
  uint32_t I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;

 private:
  // value, index and length have the 16-bit width of the setup packet's wValue, wIndex and
  // wLength. A 32-bit address therefore fits in neither value nor index alone, and one request
  // carries at most 65535 bytes, which leaves room for a full piece.
  uint32_t Send(const CVendorRequestRecord& request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length, uint32_t timeoutMs);
  uint32_t Plain(const CVendorRequestRecord& request, uint32_t timeoutMs);
  uint32_t ByteIn(const CVendorRequestRecord& request, uint8_t* value);
  // len has 32 bits here but only 16 in Send, so a length above 65535 cannot pass through whole.
  uint32_t OneRange(const CVendorRequestRecord& request, uint32_t addr, uint32_t len, uint8_t* buf);
  // buf is not const because one signature serves both directions; a write has to cast its const
  // buffer to come through here.
  uint32_t Pieces(const CVendorRequestRecord& request, uint32_t addr, uint32_t len, uint8_t* buf,
                  int mode, VcmdProgress progress, void* user);
  // write is called on this object and must have exactly this signature: I2C_EEP8_Write and
  // I2C_EEP16_Write fit, while MTP_Write, with its extra mode, does not. A pointer to a virtual
  // method still dispatches to the override of a derived class.
  uint32_t Fill(uint32_t (CVendorRequestV2::*write)(uint32_t, uint32_t, const uint8_t*,
                                                    VcmdProgress, void*),
                uint32_t size);

  // Held by reference, not owned: the device must outlive this object, which cannot be reassigned
  // to another one.
  IUsbDevice& m_device;
};
