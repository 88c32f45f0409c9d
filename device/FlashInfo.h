#pragma once

#include "device/DevFlow.h"

// The serial-flash handlers: the flash parse (skipped on the MIPI bus) and the flash download.
class CFlashInfo : public CDevFlow {
 public:
  using CDevFlow::CDevFlow;
  int ParseImage(const uint8_t* image, uint32_t size) override;
  // The burn: the serial number into the image, ROM mode, the flash update, the identity the
  // new code presents.
  int FFU_Download();
};

class CSPIFlashInfo_USB final : public CFlashInfo {
 public:
  using CFlashInfo::CFlashInfo;
  const char* ClassName() const override { return "CSPIFlashInfo_USB"; }
  int Download() override { return FFU_Download(); }
};

// The flash of a 7309 behind the MIPI bridge.
class C7309FlashInfo_USB final : public CFlashInfo {
 public:
  using CFlashInfo::CFlashInfo;
  const char* ClassName() const override { return "C7309FlashInfo_USB"; }
  int Download() override { return FFU_7309Download(); }
  // The flash update through the bridge (Flash7309Download.cpp).
  int FFU_7309Download();
};

// The handlers below never run a download: NOR flash is never the memory type, and the two
// edition handlers only exist until the first rebuild.
class CNORFlashInfo_USB final : public CFlashInfo {
 public:
  using CFlashInfo::CFlashInfo;
  const char* ClassName() const override { return "CNORFlashInfo_USB"; }
  int Download() override { return NotSupported(); }
};

class CZQFlashInfo_USB final : public CFlashInfo {
 public:
  using CFlashInfo::CFlashInfo;
  const char* ClassName() const override { return "CZQFlashInfo_USB"; }
  int Download() override { return NotSupported(); }
};

class CDuskpinFlashInfo_USB final : public CFlashInfo {
 public:
  using CFlashInfo::CFlashInfo;
  const char* ClassName() const override { return "CDuskpinFlashInfo_USB"; }
  int Download() override { return NotSupported(); }
};
