/*
 * Words the reasons an image is refused, by searching the built-in controller catalogue, the
 * image's headers or the file's status. The catalogue loops count up from 0 until
 * BuiltinIcTypeInfo returns no entry, and the first match wins.
 */
#include "app/ImageProblem.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "device/BuiltinIcTypes.h"

std::string ChipText(uint8_t chipId) {
  const std::string number = "chip " + std::to_string(chipId);
  for (int i = 0; std::optional<CIcTypeInfo> info = BuiltinIcTypeInfo(i); ++i)
    if (info->chipInfo == chipId) return info->icName + " (" + number + ")";
  return number;
}

std::string ControllerOfRegisters(uint8_t reg1, uint8_t reg2) {
  for (int i = 0; std::optional<CIcTypeInfo> info = BuiltinIcTypeInfo(i); ++i)
    for (const CIcRegisters& regs : info->registers)
      if (regs.reg1 == reg1 && regs.reg2 == reg2) return info->icName;
  return {};
}

std::optional<uint8_t> ChipOfAnyArea(std::span<const uint8_t> image) {
  // A header: the storage kind, the signature 0xA5, then the chip identifier in the high five
  // bits of its third byte.
  auto chipAt = [&](size_t at) -> std::optional<uint8_t> {
    // All three header bytes must lie inside the image, so the last offset accepted is the size
    // minus 3.
    if (at + 3 > image.size() || image[at + 1] != 0xA5) return std::nullopt;
    switch (image[at]) {
      case 0x55:
      case 0x12:
      case 0x11:
      case 0x40:
      case 0x60:
        // The low three bits are dropped: 0x1B gives chip 3.
        return uint8_t(image[at + 2] >> 3);
      default:
        return std::nullopt;
    }
  };
  for (int i = 0; std::optional<CIcTypeInfo> info = BuiltinIcTypeInfo(i); ++i)
    if (std::optional<uint8_t> chip = chipAt(size_t(info->configAddress))) return chip;
  // The start of the image is tried last, after the catalogue's addresses.
  return chipAt(0);
}

std::string ChipMismatchText(uint8_t imageChip, const std::string& controller) {
  return "image is for " + ChipText(imageChip) + ", the camera is a " + controller;
}

std::string NoAreaText(size_t imageSize, uint32_t configAddress, const std::string& controller) {
  if (imageSize <= configAddress)
    return "file shorter than " + std::to_string(configAddress) + " bytes, the offset of a " +
           controller + "'s configuration area (it has " + std::to_string(imageSize) + ")";
  return "no configuration area found";
}

std::string ImageFileProblem(const std::string& path) {
  struct stat st {};
  // Only the file's status is examined, without opening it. stat follows symbolic links, so a link
  // to a regular file passes. An empty result means that none of these reasons applied.
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_size == 0) return "it is empty";
  return {};
}
