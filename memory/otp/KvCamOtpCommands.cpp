/*
 * Passes the OTP commands on to the camera object, splitting each span into pointer and 32-bit
 * length and taking only a return of 1 as success.
 */
#include "memory/otp/OtpCommands.h"
#include "transport/KvCam.h"

bool CKvCamOtpCommands::OTP_Write(uint32_t addr, std::span<const uint8_t> in,
                                  uint16_t writeParameter) {
  return m_cam.KvCam_OTP_Write(addr, uint32_t(in.size()), writeParameter, in.data(), m_flags) == 1;
}

bool CKvCamOtpCommands::OTP_Read(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_OTP_Read(addr, uint32_t(out.size()), out.data(), m_flags) == 1;
}

bool CKvCamOtpCommands::OTP_ReadProgramFailAdr(std::span<uint8_t, kFailureListSize> out) {
  return m_cam.KvCam_OTP_ReadProgramFailAdr(uint32_t(out.size()), out.data(), m_flags) == 1;
}

bool CKvCamOtpCommands::ReadMem(uint32_t addr, std::span<uint8_t> out) {
  return m_cam.KvCam_ReadMem(addr, uint32_t(out.size()), out.data(), nullptr, nullptr, m_flags) ==
         1;
}

bool CKvCamOtpCommands::ChangeDataControlSize(uint16_t size) {
  // The size goes by pointer, so the call can alter it: a return of 1 with 64 asked and 8 left
  // here still fails.
  uint16_t wanted = size;
  return m_cam.KvCam_ChangeDataControlSize(m_cam.KvCam_GetDevInst(), &wanted) == 1 &&
         wanted == size;
}
