#pragma once

#include <cstdint>
#include <vector>

#include "platform/UsbDevice.h"

// The standard and vendor requests the camera layer sends on endpoint 0.
inline constexpr uint32_t kUsbRequestTimeoutMs = 5000;

// A vendor request to the device (bmRequestType bit 7 gives the direction).
TransferResult UsbVendorRequest(IUsbDevice& device, uint8_t requestType, uint8_t request,
                                uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                                uint32_t timeoutMs);

// GET_DESCRIPTOR requests: 0 or the system error. The device and configuration descriptors
// also fail when fewer bytes came back than were asked for.
uint32_t GetDeviceDescriptor(IUsbDevice& device, uint8_t* descriptor18);
uint32_t GetConfigureDescriptor(IUsbDevice& device, uint8_t* buf, uint16_t length);
uint32_t GetStringDescriptor(IUsbDevice& device, uint8_t* buf, uint16_t length, uint8_t index,
                             uint16_t language);

// The whole configuration descriptor: its first 9 bytes, then wTotalLength bytes.
uint32_t ReadConfigurationDescriptor(IUsbDevice& device, std::vector<uint8_t>* descriptor);
