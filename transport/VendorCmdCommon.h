#pragma once

#include <cstdint>

// Results of the transport operations: 0 for success, otherwise one of these or a system
// error carried as (e & 0xFFFF) | 0x80070000.
inline constexpr uint32_t kVcmdOk = 0;
inline constexpr uint32_t kVcmdLockFailed = 1;  // the command lock was not obtained
inline constexpr uint32_t kVcmdNotImplemented = 0x80004001;
inline constexpr uint32_t kVcmdFail = 0x80004005;
inline constexpr uint32_t kVcmdInvalidArg = 0x80070057;
inline constexpr uint32_t kVcmdDeviceNotConnected = 0x8007048F;

// A failed transfer's system error as a transport result.
inline constexpr uint32_t VcmdFromSystemError(uint32_t error) {
  return error == 0 ? 0 : (error & 0xFFFF) | 0x80070000;
}

// Called after every data block or piece with the caller's value and the bytes just moved.
using VcmdProgress = void (*)(void* user, uint32_t bytes);

// The vendor command set as every transport offers it. A transport implements what its wire
// can carry; everything else answers 0x80004001. The operations are declared in the order
// of the command table, the unnamed ones after the slot they fill.
class CVendorCmdCommon {
 public:
  virtual uint32_t GetDevStatus(uint32_t /*first*/, uint8_t* /*buf*/, uint32_t /*len*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t ResetToUpdateFW(uint16_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t ResetToNewCode(uint16_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t ResetToRom() { return kVcmdNotImplemented; }
  virtual uint32_t ReadIMem(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/,
                            VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t ReadMem(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/,
                           VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t WriteMem(uint32_t /*addr*/, uint32_t /*len*/, const uint8_t* /*buf*/,
                            VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t ReadCode(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/,
                            VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t ReadPhy(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t WritePhy(uint32_t /*addr*/, uint32_t /*len*/, const uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t NorFlash_Erase() { return kVcmdNotImplemented; }
  virtual uint32_t NorFlash_Read(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/,
                                 VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t NorFlash_Write(uint32_t /*addr*/, uint32_t /*len*/, const uint8_t* /*buf*/,
                                  VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t NorFlash_WriteTag() { return kVcmdNotImplemented; }
  virtual uint32_t SPI_SF_ReadID(uint8_t* /*id8*/) { return kVcmdNotImplemented; }
  virtual uint32_t SPI_SF_Read(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/,
                               uint8_t /*readMode*/, VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t SPI_SF_Write(uint32_t /*addr*/, uint32_t /*len*/, const uint8_t* /*buf*/,
                                VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t SPI_SF_ReadSr(uint8_t* /*sr*/) { return kVcmdNotImplemented; }
  virtual uint32_t SPI_SF_WriteSr(uint8_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t SPI_SF_EraseChip(uint32_t /*timeoutMs*/) { return kVcmdNotImplemented; }
  virtual uint32_t SPI_SF_EraseSector(uint32_t /*addr*/, uint32_t /*sectorSize*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t SPI_SF_WriteTag() { return kVcmdNotImplemented; }
  virtual uint32_t I2C_EEP8_Erase(uint32_t /*size*/) { return kVcmdNotImplemented; }
  virtual uint32_t I2C_EEP8_Read(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/,
                                 VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2C_EEP8_Write(uint32_t /*addr*/, uint32_t /*len*/, const uint8_t* /*buf*/,
                                  VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2C_EEP8_WriteTag() { return kVcmdNotImplemented; }
  virtual uint32_t I2C_EEP16_Erase(uint32_t /*size*/) { return kVcmdNotImplemented; }
  virtual uint32_t I2C_EEP16_Read(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/,
                                  VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2C_EEP16_Write(uint32_t /*addr*/, uint32_t /*len*/, const uint8_t* /*buf*/,
                                   VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2C_EEP16_WriteTag() { return kVcmdNotImplemented; }
  virtual uint32_t AuxMem_Read(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/,
                               VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t AuxMem_Write(uint32_t /*addr*/, uint32_t /*len*/, const uint8_t* /*buf*/,
                                VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t MTP_Erase(uint32_t /*size*/) { return kVcmdNotImplemented; }
  virtual uint32_t MTP_Read(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/, uint8_t /*mode*/,
                            VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t MTP_Write(uint32_t /*addr*/, uint32_t /*len*/, const uint8_t* /*buf*/,
                             uint8_t /*mode*/, VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t MTP_WriteTag() { return kVcmdNotImplemented; }
  // Slave form: len bytes from the I2C slave.
  virtual uint32_t I2CRead(uint8_t /*slave*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  // Register form: width flag 1 keeps only the low byte.
  virtual uint32_t I2CRead(int /*widthFlag*/, uint32_t /*reg*/, uint16_t* /*value*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2CWrite(uint8_t /*slave*/, uint32_t /*len*/, const uint8_t* /*data*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2CWrite(int /*widthFlag*/, uint32_t /*reg*/, uint16_t /*value*/) {
    return kVcmdNotImplemented;
  }
  // Slots 40 and 41: a memory read and write that no transport of this system carries.
  virtual uint32_t UnusedMemRead(uint32_t, uint32_t, uint8_t*) { return kVcmdNotImplemented; }
  virtual uint32_t UnusedMemWrite(uint32_t, uint32_t, const uint8_t*) {
    return kVcmdNotImplemented;
  }
  // Slot 42: a one-byte setting of the vendor-request transport, never called.
  virtual uint32_t UnusedSetByte(uint8_t) { return kVcmdNotImplemented; }
  virtual uint32_t GetSensorImgDir(uint8_t* /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t SetSensorImgDir(uint8_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t GetSensorEffect(uint8_t* /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t SetSensorEffect(uint8_t /*value*/) { return kVcmdNotImplemented; }
  // Slots 47 to 49: one-byte reads of the vendor-request transport, never called.
  virtual uint32_t UnusedReadByte1(uint8_t*) { return kVcmdNotImplemented; }
  virtual uint32_t UnusedReadByte2(uint8_t*) { return kVcmdNotImplemented; }
  virtual uint32_t UnusedReadByte3(uint8_t*) { return kVcmdNotImplemented; }
  virtual uint32_t I2CGenRead(uint8_t /*slave*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2CGenWrite(uint8_t /*slave*/, uint32_t /*len*/, const uint8_t* /*data*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2CRandomRead(uint8_t /*slave*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2CRandomWrite(uint8_t /*slave*/, uint32_t /*len*/, const uint8_t* /*data*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2CSuperRead(uint8_t /*slave*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2CSuperWrite(uint8_t /*slave*/, uint32_t /*len*/, const uint8_t* /*data*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t I2CLongRead(uint8_t /*slave*/, uint16_t /*reg*/, uint32_t /*len*/,
                               uint8_t* /*buf*/, VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  // Bit 15 of the register marks that further pieces follow.
  virtual uint32_t I2CLongWrite(uint8_t /*slave*/, uint16_t /*reg*/, uint32_t /*pieceSize*/,
                                uint32_t /*len*/, const uint8_t* /*data*/,
                                VcmdProgress /*progress*/, void* /*user*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t GetSensorFormat(uint8_t* /*format*/) { return kVcmdNotImplemented; }
  virtual uint32_t Reserved59(uint32_t, uint32_t) { return kVcmdNotImplemented; }
  virtual uint32_t SetOSDSRAM(uint32_t /*len*/, const uint8_t* /*data*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t Reserved61(uint32_t, uint32_t) { return kVcmdNotImplemented; }
  virtual uint32_t SetOSDTIME(uint32_t /*len*/, const uint8_t* /*data*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t Reserved63(uint32_t) { return kVcmdNotImplemented; }
  virtual uint32_t SetAEMotionDetectSensitivity(uint8_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t GetAEMotionDetectSensitivity(uint8_t* /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t GetAEMotinoDetectResult(uint8_t* /*result4*/) { return kVcmdNotImplemented; }
  virtual uint32_t GetCircumStatus(uint8_t* /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t ReadOSDCFGString(uint8_t* /*text8*/) { return kVcmdNotImplemented; }
  virtual uint32_t WriteOSDCFGString(const uint8_t* /*text8*/) { return kVcmdNotImplemented; }
  virtual uint32_t SetCircumCtrl(uint8_t /*value*/) { return kVcmdNotImplemented; }
  // Slot 71: the first-generation vendor-request transport's request without arguments.
  virtual uint32_t VendorV1Request() { return kVcmdNotImplemented; }
  virtual uint32_t SetMTDSensitivity(const uint8_t* /*data3*/) { return kVcmdNotImplemented; }
  virtual uint32_t GetMTDSensitivity(uint8_t* /*data3*/) { return kVcmdNotImplemented; }
  virtual uint32_t SetPowerMipi(uint8_t /*value*/) { return kVcmdNotImplemented; }
  // 0 when the controller runs as a MIPI bridge ("MIPI IO"), 1 otherwise.
  virtual uint32_t IsMipiIoMode() { return kVcmdNotImplemented; }
  virtual uint32_t Wicket_MJPG_Q_GET(uint8_t* /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t Wicket_MJPG_Q_SET(uint8_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t Wicket_Crop_Start_Set(const uint8_t* /*data4*/) { return kVcmdNotImplemented; }
  virtual uint32_t Wicket_Crop_Start_Get(uint8_t* /*data4*/) { return kVcmdNotImplemented; }
  // Slots 80 to 98: operations no transport of this system carries.
  virtual uint32_t Unused80() { return kVcmdNotImplemented; }
  virtual uint32_t Unused81() { return kVcmdNotImplemented; }
  virtual uint32_t Unused82() { return kVcmdNotImplemented; }
  virtual uint32_t Unused83() { return kVcmdNotImplemented; }
  virtual uint32_t Unused84() { return kVcmdNotImplemented; }
  virtual uint32_t Unused85() { return kVcmdNotImplemented; }
  virtual uint32_t Unused86() { return kVcmdNotImplemented; }
  virtual uint32_t Unused87() { return kVcmdNotImplemented; }
  virtual uint32_t Unused88() { return kVcmdNotImplemented; }
  virtual uint32_t Unused89() { return kVcmdNotImplemented; }
  virtual uint32_t Unused90() { return kVcmdNotImplemented; }
  virtual uint32_t Unused91() { return kVcmdNotImplemented; }
  virtual uint32_t Unused92() { return kVcmdNotImplemented; }
  virtual uint32_t Unused93() { return kVcmdNotImplemented; }
  virtual uint32_t Unused94() { return kVcmdNotImplemented; }
  virtual uint32_t Unused95() { return kVcmdNotImplemented; }
  virtual uint32_t Unused96() { return kVcmdNotImplemented; }
  virtual uint32_t Unused97() { return kVcmdNotImplemented; }
  virtual uint32_t Unused98() { return kVcmdNotImplemented; }
  virtual uint32_t GetIRMode(uint8_t* /*data2*/) { return kVcmdNotImplemented; }
  virtual uint32_t GetIRResolution(uint8_t* /*data5*/) { return kVcmdNotImplemented; }
  virtual uint32_t IsSupportUVTag(uint8_t* /*data6*/) { return kVcmdNotImplemented; }
  virtual uint32_t Wicket_Camera_Switch(uint8_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t Wicket_Denoise_Set(uint8_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t OTP_Write(uint32_t /*addr*/, uint32_t /*len*/, uint16_t /*extra*/,
                             const uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t OTP_Read(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t OTP_BlankCheck(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t OTP_AllBlankCheck(uint32_t /*addr*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t OTP_ReadProgramFailAdr(uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t SetSrcSwap(uint8_t /*selector*/, uint8_t /*value*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t GetSrsSwap(uint8_t /*selector*/, uint8_t* /*value*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t BpsThresholdSet(uint8_t /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t BpsThresholdGet(uint8_t* /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t MeRangeSet(const uint8_t* /*data2*/) { return kVcmdNotImplemented; }
  virtual uint32_t MeRangeGet(uint8_t* /*data2*/) { return kVcmdNotImplemented; }
  virtual uint32_t AudioHWVersionGet(uint8_t* /*value*/) { return kVcmdNotImplemented; }
  virtual uint32_t MDIORead(uint16_t /*reg*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t MDIOWrite(uint16_t /*reg*/, uint32_t /*len*/, const uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t MDIORead2(uint16_t /*reg*/, uint32_t /*len*/, uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t MDIOWrite2(uint16_t /*reg*/, uint32_t /*len*/, const uint8_t* /*buf*/) {
    return kVcmdNotImplemented;
  }
  virtual uint32_t VD3AVersionGet(uint8_t /*selector*/, uint8_t* /*version3*/) {
    return kVcmdNotImplemented;
  }

  virtual ~CVendorCmdCommon() = default;
};
