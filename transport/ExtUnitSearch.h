#pragma once

#include <cstdint>
#include <span>

// The GUIDs of the extension units, in the byte order of a USB descriptor: the command unit
// {1229A78C-47B4-4094-B0CE-DB07386FB938} and the IR unit {45B5DA73-23C1-4A3D-A368-610F078C4397}.
inline constexpr uint8_t kExtUnitGuid[16] = {0x8C, 0xA7, 0x29, 0x12, 0xB4, 0x47, 0x94, 0x40,
                                             0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38};
inline constexpr uint8_t kIrExtUnitGuid[16] = {0x73, 0xDA, 0xB5, 0x45, 0xC1, 0x23, 0x3D, 0x4A,
                                               0xA3, 0x68, 0x61, 0x0F, 0x07, 0x8C, 0x43, 0x97};

// Finds the command extension unit of the video-control interface interfaceNumber in a
// configuration descriptor read from the camera, which is treated as untrusted: nothing is
// read beyond its wTotalLength, the bytes given, or any descriptor's own length. Returns the
// unit ID, or -1. irFlag (when given) receives 1 when the unit belongs to the IR function.
int FindExtensionUnit(std::span<const uint8_t> config, int* irFlag, uint8_t interfaceNumber);

// The search for first-generation cameras: a class-specific descriptor of subtype 8 or 9 of
// the first interface that carries the controller maker's vendor ID. The unit ID, or -1.
int FindExtensionUnitByVendor(std::span<const uint8_t> config);
