#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceEnumerator.h"

// What the capability probe found out about a camera's command paths.
struct CCapabilityRecord {
  enum Path : uint32_t {
    kPathNone = 0,
    kPathUsbExtUnit = 1,     // the extension unit through the USB device
    kPathCameraStack = 2,    // the extension unit through the camera stack (first form)
    kPathCameraStackMF = 3,  // the same stack chosen as the second form
  };

  bool probed = false;
  std::vector<uint8_t> deviceDescriptor;  // 18 bytes (USB records)
  std::vector<uint8_t> configDescriptor;  // the whole configuration (USB records)
  uint32_t viaSystemStack = 0;
  uint32_t vendorCommand = 0;
  uint32_t extUnitPath = kPathNone;
  uint32_t vendorRequestV1 = 0;
  uint32_t vendorRequestV2 = 0;
  uint32_t intelHost = 0;
  uint32_t irFunction = 0;
  int32_t extUnitId = -1;
  std::array<uint8_t, 96> statusCopy = {};
};

// One opened camera function. A USB record holds the camera's USB device with its
// video-control interface claimed (the camera driver stays detached from it until the record
// is released); a camera-stack record holds the extension unit reached through the driver.
struct CCamDevRecord {
  enum Kind { kUsb, kCameraStack, kCameraStackMF };

  Kind kind = kUsb;
  uint32_t classFlag = 1;
  DevInst devInst = 0;
  UsbCameraFunction function;  // as listed when the record was opened
  std::string friendlyName;
  std::string locationPath;
  uint8_t interfaceNumber = 0;
  uint32_t hubSpeedClass = 1;
  std::vector<DevInst> ancestors;  // from the camera's USB device up to the root hub
  std::unique_ptr<IUsbDevice> usb;
  bool interfaceClaimed = false;
  std::unique_ptr<IExtensionUnitControl> stackUnit;
  CCapabilityRecord caps;

  CCamDevRecord() = default;
  CCamDevRecord(CCamDevRecord&&) = default;
  CCamDevRecord& operator=(CCamDevRecord&& other) noexcept;
  ~CCamDevRecord() { Release(); }

  bool IsOpenUsb() const { return kind == kUsb && usb && interfaceClaimed; }
  // Gives the interface back to the camera driver and closes the device.
  void Release();
};
