/*
 * Works out what a flash update has to erase and program from the stored bytes and the image
 * alone, without sending a command. Sectors are settled before pages, because a page in an erased
 * sector must be programmed even if it matched before.
 */
#include "memory/FlashPlan.h"

#include <algorithm>

namespace {

constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kSmallestCapacity = 15;  // 32 KB
constexpr uint8_t kLargestCapacity = 24;   // 16 MB

}  // namespace

CFlashPlan PlanFlashUpdate(std::span<const uint8_t> stored, std::span<const uint8_t> image,
                           std::optional<uint32_t> tagAddress, const CFlashGeometry& geometry) {
  CFlashPlan plan;
  const uint32_t partSize = uint32_t(stored.size());
  auto target = [&](uint32_t at) { return at < image.size() ? image[at] : kErased; };

  // The sum is made in 64 bits, so an address near 0xFFFFFFFF cannot wrap round and pass.
  if (tagAddress && uint64_t(*tagAddress) + 2 <= partSize) {
    plan.untag = stored[*tagAddress] != kErased || stored[*tagAddress + 1] != kErased;
  }

  // Programming only clears bits: a byte that needs a bit the storage has cleared needs its
  // sector erased.
  std::vector<bool> erased(partSize / geometry.sectorSize + 1, false);
  for (uint32_t sector = 0; sector < partSize; sector += geometry.sectorSize) {
    const uint32_t end = std::min(partSize, sector + geometry.sectorSize);
    for (uint32_t at = sector; at < end; ++at) {
      // Stored 0xF0 can become 0x30, as 0xF0 & 0x30 is 0x30; it cannot become 0x0F, as the result
      // is 0x00.
      if ((stored[at] & target(at)) != target(at)) {
        plan.sectors.push_back(sector);
        erased[sector / geometry.sectorSize] = true;
        break;
      }
    }
  }
  // Rounded up, so that a short last sector counts as well.
  const size_t sectorCount = (partSize + geometry.sectorSize - 1) / geometry.sectorSize;
  plan.chipErase = !plan.sectors.empty() && plan.sectors.size() == sectorCount;

  const uint32_t imageSize = uint32_t(std::min<size_t>(image.size(), partSize));
  for (uint32_t page = 0; page < imageSize; page += geometry.pageSize) {
    const uint32_t end = std::min(imageSize, page + geometry.pageSize);
    const auto bytes = image.subspan(page, end - page);
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kErased; })) continue;
    const bool blank = erased[page / geometry.sectorSize];
    if (!blank && std::equal(bytes.begin(), bytes.end(), stored.begin() + page)) continue;
    // Join the page to the run before it when it follows on inside the same block.
    if (!plan.program.empty()) {
      CFlashRun& last = plan.program.back();
      // With 4096-byte blocks, pages 0x0E00 and 0x0F00 join, while 0x1000 starts a new run.
      if (last.address + last.length == page && page % geometry.blockSize != 0) {
        last.length += end - page;
        continue;
      }
    }
    plan.program.push_back({page, end - page});
  }
  return plan;
}

std::optional<uint32_t> FlashSizeFromJedecId(std::span<const uint8_t> id) {
  if (id.size() < 3) return std::nullopt;
  const uint8_t capacity = id[2];
  if (capacity < kSmallestCapacity || capacity > kLargestCapacity) return std::nullopt;
  // A capacity byte of 0x16 is 22, giving 1 << 22 bytes or 4 MB.
  return uint32_t(1) << capacity;
}
