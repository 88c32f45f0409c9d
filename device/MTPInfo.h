#pragma once

#include "device/DevFlow.h"

// The MTP handler: the configuration parse and the MTP download.
class CMTPInfo : public CDevFlow {
 public:
  using CDevFlow::CDevFlow;
  int ParseImage(const uint8_t* image, uint32_t size) override {
    return ParseOwnImage(image, size);
  }
  int MTP_Download();
};

class CMTPInfo_USB final : public CMTPInfo {
 public:
  using CMTPInfo::CMTPInfo;
  const char* ClassName() const override { return "CMTPInfo_USB"; }
  int Download() override { return MTP_Download(); }
};
