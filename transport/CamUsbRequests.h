#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/UsbDevice.h"

// The standard and vendor requests the camera layer sends itself on a camera's USB device,
// outside the transports: descriptor reads, the status-record and reset requests of the
// probe and of a reset. Each answers 0 or a system error number.

inline constexpr uint32_t kCamUsbTimeoutMs = 5000;
inline constexpr uint16_t kCamStringLanguage = 0x0409;

// 18 bytes; fewer bytes than that fail the read.
uint32_t CamReadDeviceDescriptor(IUsbDevice& usb, std::vector<uint8_t>& out);
// The first 9 bytes, then the whole configuration by its total length.
uint32_t CamReadConfigDescriptor(IUsbDevice& usb, std::vector<uint8_t>& out);
// A string descriptor as UTF-8 text.
uint32_t CamReadString(IUsbDevice& usb, uint8_t index, uint16_t language, std::string& out);

// A vendor request; bmRequestType bit 7 gives the direction.
uint32_t CamVendorRequest(IUsbDevice& usb, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                          uint16_t wIndex, uint8_t* data, uint16_t length);
// Blocks of the status record through second-generation vendor requests (0xC0, 0x07), 8
// bytes per block index.
uint32_t CamV2GetDevStatus(IUsbDevice& usb, uint32_t first, uint8_t* buf, uint32_t len);
// Memory through second-generation vendor requests (range form, one request).
uint32_t CamV2ReadMem(IUsbDevice& usb, uint32_t addr, uint8_t* buf, uint16_t len);
uint32_t CamV2WriteMem(IUsbDevice& usb, uint32_t addr, const uint8_t* buf, uint16_t len);

// True when the descriptors describe a USB Video Class function: a device with interface
// associations whose configuration holds a video interface collection, its video-control
// interface and the class-specific header behind it. Nothing beyond the configuration's
// total length is read.
bool IsUvcFunction(const std::vector<uint8_t>& device, const std::vector<uint8_t>& config);
// True when the configuration holds an endpoint descriptor of transfer type bulk.
bool HasBulkEndpoint(const std::vector<uint8_t>& config);
