#pragma once

#include <libudev.h>

#include <functional>
#include <string>

#include "platform/DeviceEnumerator.h"

// How a USB interface in sysfs reads as a camera function. A camera function is an
// interface of class 14 (video), subclass 1 (video control).

// True for a usb_interface whose class (the INTERFACE property, which removal events still
// carry, or else the sysfs attributes) is that of a video-control interface.
bool IsCameraFunctionInterface(udev_device* iface);

// "1-2.3:1.0" -> location "1-2.3" and interface number 0 (the kernel names an interface by
// its device, configuration and bInterfaceNumber).
bool ParseInterfaceName(const char* sysname, std::string& location, uint8_t& interfaceNumber);

// Fills a camera function from its interface, its USB device, the hubs above it and its
// video node. handleFor gives the device instance of a sysfs path. False when iface is no
// camera function or its USB device cannot be read.
bool ReadCameraFunction(udev* context, udev_device* iface, UsbCameraFunction& out,
                        const std::function<DevInst(const std::string&)>& handleFor);

// 5000 Mbit/s and up -> 3, 480 -> 2, anything else -> 1 (the root hub's "speed").
uint32_t HubSpeedClassFromSpeed(const char* speed);

// The hub speed class of a camera is its host controller's: every port of an xHCI
// controller is class 3 (Linux gives it a 480 Mbit/s and a 5000 Mbit/s root hub, both
// children of the controller), an EHCI controller is class 2, and any other controller
// (OHCI, UHCI, dummy_hcd) is classed by its root hub's speed. controllerDriver: the driver of
// the root hub's parent device ("xhci_hcd", "xhci-pci", "ehci-pci", ...), null when unknown.
uint32_t HubSpeedClassOfController(const char* controllerDriver, const char* rootHubSpeed);
