#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/VendorIdentity.h"

// The USB identity the running code presents. The strings are 8-bit texts, sent as one
// UTF-16 code unit per byte.
struct CSimUsbIdentity {
  uint16_t vendorId = kControllerVendorId;
  uint16_t productId = 0x7372;
  uint16_t bcdDevice = 0x0100;
  std::string manufacturer = "SIMCAM";
  std::string product = "USB Camera";
  std::string serialNumber = "0001";
};

// What the configuration descriptor describes: one video function (an interface
// association of the video-control and one video-streaming interface) whose control
// interface carries the command extension unit.
struct CSimDescriptorConfig {
  CSimUsbIdentity identity;
  uint16_t bcdUvc = 0x0100;  // 0x0150 makes the control interface protocol 1
  uint8_t extensionUnitId = 4;
  uint8_t extensionUnitNumControls = 2;
  std::vector<uint8_t> extensionUnitControls = {0x00, 0x06};  // controls 10 and 11
  bool bulkStreaming = false;  // a bulk endpoint in place of isochronous alternate settings
  // A first-generation camera names its unit in a vendor descriptor of its own (subtype 8,
  // the maker's vendor ID in bytes 4-5) in place of the command extension unit.
  bool firstGenerationUnit = false;
};

inline constexpr uint8_t kSimVideoControlInterface = 0;
inline constexpr uint16_t kSimLanguageId = 0x0409;

std::vector<uint8_t> SimDeviceDescriptor(const CSimDescriptorConfig& config);
std::vector<uint8_t> SimConfigurationDescriptor(const CSimDescriptorConfig& config);
// Index 0 is the language list; nullopt for an index or language the device does not have.
std::optional<std::vector<uint8_t>> SimStringDescriptor(const CSimDescriptorConfig& config,
                                                        uint8_t index, uint16_t language);
