#pragma once

#include <cstdint>

// The controller's GPIO registers that drive the write-protect pin of its storage: the
// output enables and the levels of two ports, and a register some families wire instead.
inline constexpr uint16_t kGpioEnable0 = 0xFEA0;
inline constexpr uint16_t kGpioEnable1 = 0xFEA1;
inline constexpr uint16_t kGpioLevel0 = 0xFEA6;
inline constexpr uint16_t kGpioLevel1 = 0xFEA7;
inline constexpr uint16_t kGpioAlt = 0xFF9C;
