#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/ChipModels.h"
#include "image/FirmwareImage.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "platform/SystemInformation.h"

// What a burn on the simulated cameras is given: the controllers' layouts, a sample image, the
// serial number and the station PC's board.
inline const CImageLayout kFlash7372{0xEE00, 512, 0xEFFE, 12, "VTX7372"};
inline const CImageLayout kEeprom7357{0, 8192, 0, 3, "VTX7357"};

class CFixedSerial final : public ISerialNumberSource {
 public:
  explicit CFixedSerial(std::string serial) : m_serial(std::move(serial)) {}
  std::string SerialNumber() const override { return m_serial; }

 private:
  std::string m_serial;
};

class CFixedBoard final : public ISystemInformation {
 public:
  std::string BoardProduct() override { return "SIM-BOARD"; }
};

inline std::vector<uint8_t> SampleImage(const CImageLayout& layout, size_t size,
                                        const char* maker) {
  return CImageBuilder(layout, layout.chipInfo)
      .HwVersion(ModelCodeOfChip(layout.chipInfo), 0x0001)
      .VidPid(0x2E1A, 0x6366, 0x0100)
      .String(1, maker)
      .ImageSize(size)
      .Build();
}

// The image as a burn with this serial must leave it in storage.
inline std::vector<uint8_t> WithSerial(std::vector<uint8_t> image, const CImageLayout& layout,
                                       const std::string& serial) {
  EXPECT_TRUE(InsertSerialNumber(image, serial, layout, CSnSettings{}));
  return image;
}
