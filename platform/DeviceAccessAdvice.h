#pragma once

#include <cstdint>
#include <string>

// What the operator can do when a camera cannot be opened for the reason error (a system
// error number of platform/SystemError.h): no permission on its device node, or the camera
// held by another program. Empty for any other reason.
std::string DeviceAccessAdvice(uint32_t error);
