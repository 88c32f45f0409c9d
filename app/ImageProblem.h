#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What is wrong with an image, in words added to the status text ("Firmware is not for the
// device!", "Load File Data Fail!"), so that the operator knows what to fix.

// The built-in controller whose ChipInfo is chipId with the number ("VTX7357 (chip 3)"), or
// "chip N" when none has it.
std::string ChipText(uint8_t chipId);

// The "Ic Name" of the built-in entry whose register section holds reg1/reg2 ("VTX7372"); ""
// when none does.
std::string ControllerOfRegisters(uint8_t reg1, uint8_t reg2);

// The chip identifier of a configuration-area header at the ConfigAddress of any built-in
// controller (or at the start): whom an image that another controller cannot parse is for.
std::optional<uint8_t> ChipOfAnyArea(std::span<const uint8_t> image);

// "image is for VTX7357 (chip 3), the camera is a VTX7372"
std::string ChipMismatchText(uint8_t imageChip, const std::string& controller);

// An image without a configuration area: "file shorter than N bytes, the offset of a
// VTX7372's configuration area (it has M)" when it ends before configAddress, else "no
// configuration area found".
std::string NoAreaText(size_t imageSize, uint32_t configAddress, const std::string& controller);

// Why the image file at path cannot be read: the system's reason ("No such file or
// directory"), "it is empty", or "it is not a regular file".
std::string ImageFileProblem(const std::string& path);
