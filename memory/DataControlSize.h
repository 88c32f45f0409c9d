#pragma once

#include <cstdint>
#include <functional>

// The sizes a storage sequence asks the camera's data control for, largest first: what a
// carrier can hold (1024 bytes) down to the 64 bytes every camera with large transfers takes.
inline constexpr uint16_t kLargestDataControlSize = 1024;
inline constexpr uint16_t kLargeDataControlSize = 64;
inline constexpr uint16_t kDefaultDataControlSize = 8;

// Asks for the largest data control the camera takes through `change` (true when the camera
// took the size asked for); false when it keeps its 8 bytes.
bool UseLargestDataControlSize(const std::function<bool(uint16_t size)>& change);
