#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "transport/VendorCmdCommon.h"

class CExtUnit;
class CVendorRequestV1;
class CVendorRequestV2;
class ICommandLock;
struct CCamDevRecord;

// The vendor commands of a camera behind a MIPI bridge: each command goes into the bridge's
// first mailbox with an I2C long write, the bridge's status register says when it is done
// and whether it worked, and the answer is read from a result register. The I2C long
// transfers ride on the camera's own carrier: the second-generation vendor requests when
// the camera has them, else the first generation, else the extension unit.
//
// Command operations answer 0 for success and 1 for a bridge failure.
class CMipiVendorCmd : public CVendorCmdCommon {
 public:
  static constexpr uint8_t kBridgeSlave = 0x78;
  static constexpr uint16_t kCommandReg = 0x9D00;
  static constexpr uint16_t kMemResultReg = 0x9D04;
  static constexpr uint16_t kResultReg = 0x9D08;
  static constexpr uint16_t kStatusReg = 0x0200;
  // GetIdle adds this per busy poll and gives up at kIdleLimit: about 10000 polls.
  static constexpr uint32_t kIdleStep = 5;
  static constexpr uint32_t kIdleLimit = 50001;
  static constexpr uint32_t kIdlePollMs = 20;
  // The polls' 200 s and the transfers' own time.
  static constexpr uint32_t kIdleLimitMs = 250000;

  // Builds the carriers the record's capability allows on its USB device. A stop request of
  // the camera's session ends the bridge's waits.
  CMipiVendorCmd(CCamDevRecord& record, ICommandLock* lock,
                 std::function<bool()> stopRequested = {});
  ~CMipiVendorCmd() override;
  CMipiVendorCmd(const CMipiVendorCmd&) = delete;
  CMipiVendorCmd& operator=(const CMipiVendorCmd&) = delete;

  uint32_t ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                   void* user) override;
  uint32_t WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                    void* user) override;
  // Width flag 1: only the second result byte (a sensor with 8-bit registers).
  uint32_t I2CRead(int widthFlag, uint32_t reg, uint16_t* value) override;
  uint32_t I2CWrite(int widthFlag, uint32_t reg, uint16_t value) override;
  using CVendorCmdCommon::I2CRead;
  using CVendorCmdCommon::I2CWrite;
  uint32_t I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                       VcmdProgress progress, void* user) override;
  uint32_t I2CLongWrite(uint8_t slave, uint16_t reg, uint32_t pieceSize, uint32_t len,
                        const uint8_t* data, VcmdProgress progress, void* user) override;
  // On the camera's own extension unit; 0x80004005 when it has none.
  uint32_t SetPowerMipi(uint8_t value) override;

  // Seven slots the bridge transport keeps free.
  virtual uint32_t MipiReserved1() { return kVcmdNotImplemented; }
  virtual uint32_t MipiReserved2() { return kVcmdNotImplemented; }
  virtual uint32_t MipiReserved3() { return kVcmdNotImplemented; }
  virtual uint32_t MipiReserved4() { return kVcmdNotImplemented; }
  virtual uint32_t MipiReserved5() { return kVcmdNotImplemented; }
  virtual uint32_t MipiReserved6() { return kVcmdNotImplemented; }
  virtual uint32_t MipiReserved7() { return kVcmdNotImplemented; }
  virtual uint32_t MIPI_GetFormatList(uint8_t index, uint16_t len, uint8_t* buf);
  // 0 when the bridge is idle, 1 when it stayed busy, its status could not be read, or a stop
  // was requested.
  virtual uint32_t GetIdle();
  // 0 when the last command succeeded, 1 when the bridge reports an error.
  virtual uint32_t CheckCmdStatus();
  virtual uint32_t MIPI_GetPropSptBitmap(uint8_t index, uint16_t len, uint8_t* buf);
  virtual uint32_t MIPI_VlxExtGetCTE(uint16_t len, uint8_t* buf);
  virtual uint32_t MIPI_VlxExtGet3AStatus(uint16_t len, uint8_t* buf);

  // The carrier of the I2C long transfers, or nullptr.
  CVendorCmdCommon* Carrier();
  // The text of a bridge status value (0 has none).
  static const char* StatusText(uint8_t value);

 protected:
  // For a transport without any of the camera's carriers (the host's own I2C controller).
  CMipiVendorCmd();

 private:
  struct CMipiCommand {
    const char* operation;  // "MIPI_ReadMem"
    const char* command;    // "cmdMIPIXMemRead"
  };
  // One exchange: the command to the mailbox, the waits, the status and the result (none
  // when resultLen is 0).
  uint32_t Exchange(const CMipiCommand& names, const uint8_t* cmd, uint32_t cmdLen,
                    uint16_t resultReg, uint8_t* result, uint32_t resultLen);

  std::unique_ptr<CExtUnit> m_extUnit;
  std::unique_ptr<CVendorRequestV1> m_v1;
  std::unique_ptr<CVendorRequestV2> m_v2;
  std::function<bool()> m_stopRequested;
};
