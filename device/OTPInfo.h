#pragma once

#include <cstdint>

#include "device/DevFlow.h"
#include "device/OtpDownload.h"

// The OTP handler: the configuration parse and the OTP download.
class COTPInfo : public CDevFlow {
 public:
  using CDevFlow::CDevFlow;
  int ParseImage(const uint8_t* image, uint32_t size) override {
    return ParseOwnImage(image, size);
  }

 protected:
  int32_t m_otpState = 0;  // the OTP working state's trailing integer
};

class COTPInfo_USB final : public COTPInfo {
 public:
  using COTPInfo::COTPInfo;
  const char* ClassName() const override { return "COTPInfo_USB"; }
  int Download() override { return OTP_Download(*this); }
};
