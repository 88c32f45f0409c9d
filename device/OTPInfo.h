#pragma once

#include <cstdint>

#include "device/DevFlow.h"

// The OTP handler: the configuration parse; its download comes with the OTP programming.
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
  // The OTP download with its repair is not built yet: "Not Support!".
  int Download() override { return NotSupported(); }
};
