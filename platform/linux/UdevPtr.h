/*
 * Lets std::unique_ptr hold libudev handles: one deleter serves the four aliases, and its overload
 * for the handle type drops a single reference when a non-null pointer is reset or destroyed.
 */
#pragma once

#include <libudev.h>

#include <memory>

// Owning pointers for libudev objects, which are reference-counted C handles.
struct CUdevUnref {
  void operator()(udev* p) const { udev_unref(p); }
  void operator()(udev_device* p) const { udev_device_unref(p); }
  void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
  void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};

using UdevPtr = std::unique_ptr<udev, CUdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, CUdevUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, CUdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, CUdevUnref>;
