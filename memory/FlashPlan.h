#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// A run of whole flash pages to program with one write: inside one transfer block.
struct CFlashRun {
  uint32_t address;
  uint32_t length;
  bool operator==(const CFlashRun&) const = default;
};

// What a flash update must change so that the part ends as a chip erase and a full write
// would leave it: the image (its tag held back), then 0xFF to the end of the part.
struct CFlashPlan {
  // The stored tag bytes are not blank: they go to 0x0000, on their own, before anything
  // else changes, so that an update cut anywhere afterwards leaves no valid tag.
  bool untag = false;
  // Starts of the sectors whose bytes cannot become the image's by programming, ascending.
  std::vector<uint32_t> sectors;
  // Every sector must go: one chip erase does it in one command.
  bool chipErase = false;
  // The image's pages that are not all 0xFF and do not already hold their bytes.
  std::vector<CFlashRun> program;
};

struct CFlashGeometry {
  uint32_t sectorSize = 4096;
  uint32_t pageSize = 256;
  uint32_t blockSize = 4096;  // the most one write carries
};

// `stored` is the whole part as read; `image` the bytes from address 0 with the tag held back
// (0xFF, 0xFF); the tag's two bytes lie at `tagAddress` when the part holds them.
CFlashPlan PlanFlashUpdate(std::span<const uint8_t> stored, std::span<const uint8_t> image,
                           std::optional<uint32_t> tagAddress, const CFlashGeometry& geometry = {});

// The part's size from its JEDEC identifier (manufacturer, type, capacity as a power of two);
// nullopt when the capacity byte names no serial NOR size (32 KB to 16 MB).
std::optional<uint32_t> FlashSizeFromJedecId(std::span<const uint8_t> id);
