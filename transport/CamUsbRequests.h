#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/UsbDevice.h"

// What the camera layer reads itself from a camera's USB device, beside the transports.

inline constexpr uint16_t kCamStringLanguage = 0x0409;

// 18 bytes; fewer bytes than that fail the read. 0 or a system error.
uint32_t CamReadDeviceDescriptor(IUsbDevice& usb, std::vector<uint8_t>& out);
// The first 9 bytes, then the whole configuration by its total length.
uint32_t CamReadConfigDescriptor(IUsbDevice& usb, std::vector<uint8_t>& out);
// A string descriptor as UTF-8 text.
uint32_t CamReadString(IUsbDevice& usb, uint8_t index, uint16_t language, std::string& out);

// True when the descriptors describe a USB Video Class function: a device with interface
// associations whose configuration holds a video interface collection, its video-control
// interface and the class-specific header behind it. Nothing beyond the configuration's
// total length is read.
bool IsUvcFunction(const std::vector<uint8_t>& device, const std::vector<uint8_t>& config);
// True when the configuration holds an endpoint descriptor of transfer type bulk.
bool HasBulkEndpoint(const std::vector<uint8_t>& config);
