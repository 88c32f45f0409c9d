// The controller's OTP commands: its OTP block as the boot code drives it.
#include <algorithm>

#include "sim/controller/SimController.h"
#include "sim/controller/SimOtp.h"

CSimOtp* CSimController::Otp() { return dynamic_cast<CSimOtp*>(m_storage.get()); }

uint8_t CSimController::CmdOtpWrite(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  // Bytes 6-7 carry the host's allowance of failures, not an address.
  CSimOtp* otp = Otp();
  if (!otp) return kStsHwErr;
  if (uint32_t(cmd.address) + data.size() > otp->Size()) return kStsErrOutRange;
  if (otp->Locked()) return kStsHwErr;
  const CStorageWrite write = BeginStorageWrite(data.size());
  const std::span<const uint8_t> reached = std::span<const uint8_t>(data).first(write.reached);
  bool powered = otp->Program(cmd.address, reached);
  if (write.cut && powered && reached.size() < data.size()) {
    // The byte being programmed when the power went takes some of its bits.
    const uint8_t torn = data[reached.size()] & write.cut->tornBits;
    powered = otp->Program(uint32_t(cmd.address + reached.size()), std::span(&torn, 1));
  }
  if (write.cut) return LosePowerLocked(write, data.size());
  if (!powered) {
    // The supply dropped part-way through programming: the camera is gone.
    UnplugLocked();
    return kStsHwErr;
  }
  return kStsRetNoErr;
}

uint8_t CSimController::CmdOtpRead(const CSimCommand& cmd, std::vector<uint8_t>& data) {
  CSimOtp* otp = Otp();
  if (!otp) return kStsHwErr;
  return otp->Read(cmd.address, data) == SimStorageResult::kOk ? kStsRetNoErr : kStsErrOutRange;
}

uint8_t CSimController::CmdOtpReadProgramFailAdr(const CSimCommand&, std::vector<uint8_t>& data) {
  CSimOtp* otp = Otp();
  if (!otp) return kStsHwErr;
  CSimOtp::FailureList list = otp->LastFailureList();
  std::fill(data.begin(), data.end(), 0);
  std::copy_n(list.begin(), std::min(data.size(), list.size()), data.begin());
  return kStsRetNoErr;
}

bool CSimController::OtpCodeIsValid() {
  CSimOtp* otp = Otp();
  return otp && otp->BootBlock(CSimOtp::kCodeFlag).has_value();
}

void CSimController::OtpPowerOnRegisters() {
  if (CSimOtp* otp = Otp(); otp && otp->Locked()) {
    m_memory[CSimOtp::kLockRegister] |= CSimOtp::kLockBit;
  }
}
