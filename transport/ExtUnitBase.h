#pragma once

#include <cstdint>
#include <string>

#include "platform/CommandLock.h"
#include "transport/VendorCmdCommon.h"

struct CVcmdTemplate;

// The vendor command set over a camera's extension unit: an 8-byte command block on the
// command control (selector 10) and data blocks of the data control size on the data control
// (selector 11). A carrier supplies the four one-transfer primitives and the data control
// size change; everything else (command blocks, block loops, range splitting, failure
// reports) lives here, so every carrier sends the same bytes.
class CExtUnitBase : public CVendorCmdCommon {
 public:
  static constexpr uint32_t kScratchSize = 1024;
  static constexpr uint32_t kDefaultDataControlSize = 8;
  static constexpr uint8_t kCommandSelector = 10;
  static constexpr uint8_t kDataSelector = 11;

  // lock: the command lock every exchange holds (the process's cross-process lock, or the
  // in-process one of the simulated station); nullptr makes every command fail as a lock
  // that cannot be taken.
  explicit CExtUnitBase(ICommandLock* lock);
  ~CExtUnitBase() override = default;
  CExtUnitBase(const CExtUnitBase&) = delete;
  CExtUnitBase& operator=(const CExtUnitBase&) = delete;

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
  uint32_t I2CRead(uint8_t slave, uint32_t len, uint8_t* buf) override;
  uint32_t I2CRead(int widthFlag, uint32_t reg, uint16_t* value) override;
  uint32_t I2CWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;
  uint32_t I2CWrite(int widthFlag, uint32_t reg, uint16_t value) override;
  uint32_t GetSensorImgDir(uint8_t* value) override;
  uint32_t SetSensorImgDir(uint8_t value) override;
  uint32_t GetSensorEffect(uint8_t* value) override;
  uint32_t SetSensorEffect(uint8_t value) override;
  uint32_t I2CGenRead(uint8_t slave, uint32_t len, uint8_t* buf) override;
  uint32_t I2CGenWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;
  uint32_t I2CRandomRead(uint8_t slave, uint32_t len, uint8_t* buf) override;
  uint32_t I2CRandomWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;
  uint32_t I2CSuperRead(uint8_t slave, uint32_t len, uint8_t* buf) override;
  uint32_t I2CSuperWrite(uint8_t slave, uint32_t len, const uint8_t* data) override;
  uint32_t I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                       VcmdProgress progress, void* user) override;
  uint32_t I2CLongWrite(uint8_t slave, uint16_t reg, uint32_t pieceSize, uint32_t len,
                        const uint8_t* data, VcmdProgress progress, void* user) override;
  uint32_t GetSensorFormat(uint8_t* format) override;
  uint32_t Reserved59(uint32_t, uint32_t) override { return kVcmdOk; }
  uint32_t SetOSDSRAM(uint32_t len, const uint8_t* data) override;
  uint32_t Reserved61(uint32_t, uint32_t) override { return kVcmdOk; }
  uint32_t SetOSDTIME(uint32_t len, const uint8_t* data) override;
  uint32_t Reserved63(uint32_t) override { return kVcmdOk; }
  uint32_t SetAEMotionDetectSensitivity(uint8_t value) override;
  uint32_t GetAEMotionDetectSensitivity(uint8_t* value) override;
  uint32_t GetAEMotinoDetectResult(uint8_t* result4) override;
  uint32_t GetCircumStatus(uint8_t* value) override;
  uint32_t ReadOSDCFGString(uint8_t* text8) override;
  uint32_t WriteOSDCFGString(const uint8_t* text8) override;
  uint32_t SetCircumCtrl(uint8_t value) override;
  uint32_t SetMTDSensitivity(const uint8_t* data3) override;
  uint32_t GetMTDSensitivity(uint8_t* data3) override;
  uint32_t SetPowerMipi(uint8_t value) override;
  uint32_t IsMipiIoMode() override;
  uint32_t Wicket_MJPG_Q_GET(uint8_t* value) override;
  uint32_t Wicket_MJPG_Q_SET(uint8_t value) override;
  uint32_t Wicket_Crop_Start_Set(const uint8_t* data4) override;
  uint32_t Wicket_Crop_Start_Get(uint8_t* data4) override;
  uint32_t GetIRMode(uint8_t* data2) override;
  uint32_t GetIRResolution(uint8_t* data5) override;
  uint32_t IsSupportUVTag(uint8_t* data6) override;
  uint32_t Wicket_Camera_Switch(uint8_t value) override;
  uint32_t Wicket_Denoise_Set(uint8_t value) override;
  uint32_t OTP_Write(uint32_t addr, uint32_t len, uint16_t extra, const uint8_t* buf) override;
  uint32_t OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf) override;
  uint32_t OTP_BlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) override;
  uint32_t OTP_AllBlankCheck(uint32_t addr, uint32_t len, uint8_t* buf) override;
  uint32_t OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf) override;
  uint32_t SetSrcSwap(uint8_t selector, uint8_t value) override;
  uint32_t GetSrsSwap(uint8_t selector, uint8_t* value) override;
  uint32_t BpsThresholdSet(uint8_t value) override;
  uint32_t BpsThresholdGet(uint8_t* value) override;
  uint32_t MeRangeSet(const uint8_t* data2) override;
  uint32_t MeRangeGet(uint8_t* data2) override;
  uint32_t AudioHWVersionGet(uint8_t* value) override;
  uint32_t MDIORead(uint16_t reg, uint32_t len, uint8_t* buf) override;
  uint32_t MDIOWrite(uint16_t reg, uint32_t len, const uint8_t* buf) override;
  uint32_t MDIORead2(uint16_t reg, uint32_t len, uint8_t* buf) override;
  uint32_t MDIOWrite2(uint16_t reg, uint32_t len, const uint8_t* buf) override;
  uint32_t VD3AVersionGet(uint8_t selector, uint8_t* version3) override;

  // Writes text with the camera's command status to the debug trace, keeps the status byte
  // as the last command status and clears the camera's status with the status-clear command.
  virtual void ReportCmdError(const char* text, uint32_t error);
  // 1 when the camera answers the qualification command with the maker's text, else 0.
  virtual uint32_t DevQualify();
  virtual uint32_t Reserved(uint32_t) { return kVcmdOk; }
  // size in: the wanted data control size; out: the size in use when the camera did not
  // take it. 1 when the camera took the size, 0 otherwise.
  virtual uint32_t ChangeDataControlSize(uint16_t* size) = 0;
  virtual uint32_t LoadIQPatch();
  virtual uint32_t GetTouch2AStatus(uint8_t* value);
  virtual uint32_t SetTouch2APos(const uint8_t* data4);
  virtual uint32_t GetTouch2ASize(uint8_t* data2);
  virtual uint32_t SetGOPVal(uint8_t value);
  virtual uint32_t GetGOPVal(uint8_t* value);
  virtual uint32_t SetJpegQTableScale(uint8_t value);
  virtual uint32_t GetJpegQTableScale(uint8_t* value);
  virtual uint32_t SetH264VSCMDRate(uint8_t value);
  virtual uint32_t GetH264VSCMDRate(uint8_t* value);
  virtual uint32_t SetH264MaxQP(uint8_t value);
  virtual uint32_t GetH264MaxQP(uint8_t* value);
  virtual uint32_t SetH264BitRate(const uint8_t* data4);
  virtual uint32_t GetH264BitRate(uint8_t* data4);
  virtual uint32_t SetPThresHoldCoeff(uint8_t value);
  virtual uint32_t GetPThresHoldCoeff(uint8_t* value);
  virtual uint32_t SetBackGroundMTD(const uint8_t* data3);
  virtual uint32_t StopBackGroundMTD();
  virtual uint32_t OTPTestDec(uint32_t addr, uint32_t len, uint8_t* buf);
  virtual uint32_t OTPWriteTest(uint32_t addr, uint16_t extra, uint32_t len, const uint8_t* buf);
  virtual uint32_t SetMode(const uint8_t* data2);
  virtual uint32_t GetMode(uint8_t* data2);
  virtual uint32_t SNRSelSet(uint8_t value);
  virtual uint32_t FT2MIPISkewCheck(uint8_t* data8);
  virtual uint32_t SetDMICI2SMode(uint8_t value);
  virtual uint32_t GetDMICI2SMode(uint8_t* value);

  // The transfer primitives. The SetCmd forms write the given fields (little-endian) into
  // the 8-byte command block and send it; the carrier sends the block as it stands.
  virtual uint32_t SetCmd(uint8_t* cmd, uint16_t addr, uint16_t len, uint16_t addrHigh);
  virtual uint32_t SetCmd(uint8_t* cmd, uint16_t addr, uint16_t len);
  virtual uint32_t SetCmd(uint8_t* cmd, uint16_t addr);
  virtual uint32_t SetCmd(uint8_t* cmd) = 0;
  virtual uint32_t GetCmdStatus(uint8_t* status8) = 0;
  // len bytes (taken as 16 bits) in blocks of the data control size; done receives the
  // bytes moved before a failure.
  virtual uint32_t GetData(uint8_t* buf, uint32_t len, uint32_t* done, VcmdProgress progress,
                           void* user);
  virtual uint32_t GetData(uint8_t* buf, uint32_t len, uint32_t* done);
  virtual uint32_t GetData(uint8_t* block) = 0;
  virtual uint32_t SetData(const uint8_t* buf, uint32_t len, uint32_t* done, VcmdProgress progress,
                           void* user);
  virtual uint32_t SetData(const uint8_t* buf, uint32_t len, uint32_t* done);
  virtual uint32_t SetData(const uint8_t* block) = 0;

  uint32_t DataControlSize() const { return m_dataControlSize; }
  // The status byte of the last failure report; 255 when that report could not read it.
  uint8_t LastCmdStatus() const { return m_lastCmdStatus; }
  bool MipiIoFlag() const { return m_mipiIo != 0; }

  // The name of a command status byte as failure reports give it.
  static const char* CmdStatusName(uint8_t status);
  // The sizes a data control may have: the scratch buffer holds one block.
  static bool IsUsableDataControlSize(uint32_t size) { return size >= 1 && size <= kScratchSize; }

 protected:
  // Whether a one-block primitive's result ends a block loop. The proxy carrier counts any
  // non-zero result; the camera-stack carriers only negative ones.
  virtual bool BlockFailed(uint32_t result) const { return result != 0; }

  ICommandLock* CommandLock() const { return m_lock; }
  // Sends the command that asks the camera for a data control size (0x00 0x16); a failure is
  // reported as "ChangeDataControlSize SetCmd". The caller holds the command lock.
  uint32_t RequestDataControlSize(uint16_t size);
  void SetDataControlSize(uint32_t size) { m_dataControlSize = size; }
  uint8_t* Scratch() { return m_scratch; }

 private:
  enum class Fields { kNone, kAddr, kAddrLen, kAll };

  // Moves len bytes (taken as 16 bits) through block(offset, count), one data control block
  // at a time: whole blocks and then the part block that is left.
  template <typename Block>
  uint32_t MoveBlocks(uint32_t len, uint32_t* done, VcmdProgress progress, void* user, Block block);
  template <typename Block>
  uint32_t ByteByByte(const CVcmdTemplate& def, const char* name, const char* step, uint32_t addr,
                      uint32_t len, Block block);
  uint32_t SendCmd(const CVcmdTemplate& def, Fields fields, uint16_t addr, uint16_t len,
                   uint16_t addrHigh, const char* name, bool negativeOnly = false);
  // Reports a failed data step as "<name> <step>", with the address reached where failBase
  // gives the range's start; returns error.
  uint32_t ReportDataStep(const char* name, const char* step, const uint32_t* failBase,
                          uint32_t done, uint32_t error);
  uint32_t ReadPhase(uint8_t* buf, uint32_t len, const char* name, const uint32_t* failBase,
                     VcmdProgress progress, void* user, bool negativeOnly = false);
  uint32_t WritePhase(const uint8_t* buf, uint32_t len, const char* name, const uint32_t* failBase,
                      VcmdProgress progress, void* user, bool negativeOnly = false);
  uint32_t ReadOneBlock(uint8_t* buf, uint32_t keep, const char* name);
  uint32_t WriteOneBlock(const uint8_t* data, uint32_t len, const char* name);

  // A range operation under the command lock named after it: the pieces too long for one
  // command go through piece (the operation itself, so that an override applies), the rest
  // as one command and its data phase.
  template <typename Piece>
  uint32_t RangeRead(Piece piece, const CVcmdTemplate& def, Fields fields, const char* name,
                     uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress, void* user);
  template <typename Piece>
  uint32_t RangeWrite(Piece piece, const CVcmdTemplate& def, Fields fields, const char* cmdName,
                      const char* name, uint32_t addr, uint32_t len, const uint8_t* buf,
                      VcmdProgress progress, void* user);
  // The same for an operation of the usual range signature, which takes the pieces itself.
  using RangeReadOp = uint32_t (CExtUnitBase::*)(uint32_t, uint32_t, uint8_t*, VcmdProgress, void*);
  using RangeWriteOp = uint32_t (CExtUnitBase::*)(uint32_t, uint32_t, const uint8_t*, VcmdProgress,
                                                  void*);
  uint32_t RangeRead(RangeReadOp self, const CVcmdTemplate& def, Fields fields, const char* name,
                     uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress, void* user);
  uint32_t RangeWrite(RangeWriteOp self, const CVcmdTemplate& def, Fields fields,
                      const char* cmdName, const char* name, uint32_t addr, uint32_t len,
                      const uint8_t* buf, VcmdProgress progress, void* user);
  // Writes size bytes of 0xFF from address 0 under the command lock named eraseName.
  uint32_t EepErase(const char* eraseName, const CVcmdTemplate& def, const char* name,
                    uint32_t size);
  uint32_t PlainCmd(const CVcmdTemplate& def, const char* name, Fields fields = Fields::kNone,
                    uint16_t addr = 0);
  uint32_t FeatureIn(const CVcmdTemplate& def, const char* name, uint8_t* buf, uint32_t len,
                     Fields fields = Fields::kNone, uint16_t addr = 0, bool negativeOnly = false);
  uint32_t FeatureOut(const CVcmdTemplate& def, const char* name, const uint8_t* data, uint32_t len,
                      Fields fields = Fields::kNone, uint16_t addr = 0, bool negativeOnly = false);
  uint32_t OneBlockIn(const CVcmdTemplate& def, const char* name, uint16_t addr, uint32_t len,
                      uint8_t* buf, Fields fields);
  uint32_t OneBlockOut(const CVcmdTemplate& def, const char* name, uint16_t addr, uint32_t len,
                       const uint8_t* data, Fields fields);

  ICommandLock* m_lock;
  uint8_t m_scratch[kScratchSize] = {};
  uint32_t m_dataControlSize = kDefaultDataControlSize;
  uint32_t m_mipiIo = 0;
  uint8_t m_lastCmdStatus = 0;
};
