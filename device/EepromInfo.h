#pragma once

#include "device/DevFlow.h"

// The I2C EEPROM handlers: the configuration parse and the EEPROM downloads.
class CEepromInfo : public CDevFlow {
 public:
  using CDevFlow::CDevFlow;
  int ParseImage(const uint8_t* image, uint32_t size) override {
    return ParseOwnImage(image, size);
  }
  // 16-bit addressing: the serial number goes into the image first.
  int EEU16_Download();
  // 8-bit addressing: the image is written as loaded.
  int EEU8_Download();
};

class CEepromInfo8_USB final : public CEepromInfo {
 public:
  using CEepromInfo::CEepromInfo;
  const char* ClassName() const override { return "CEepromInfo8_USB"; }
  int Download() override { return EEU8_Download(); }
};

class CEepromInfo16_USB final : public CEepromInfo {
 public:
  using CEepromInfo::CEepromInfo;
  const char* ClassName() const override { return "CEepromInfo16_USB"; }
  int Download() override { return EEU16_Download(); }
};
