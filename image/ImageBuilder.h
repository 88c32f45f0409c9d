#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "image/ImageLayout.h"

// Builds sample images for tests, tools and the simulated station: code bytes with a
// recognisable pattern, and a configuration area at the layout's "ConfigAddress" built from
// the descriptors added, in the order added.
class CImageBuilder {
 public:
  CImageBuilder(const CImageLayout& layout, uint8_t chipId);

  CImageBuilder& StorageKind(uint8_t kind);
  CImageBuilder& OptionBits(uint8_t bits);
  CImageBuilder& ImageSize(size_t size);
  // Overrides what the header says (for malformed areas).
  CImageBuilder& Count(uint8_t count);
  CImageBuilder& TotalLength(uint16_t total);

  CImageBuilder& HwVersion(uint16_t modelCode, uint16_t secondWord);
  CImageBuilder& EepInfo(uint8_t value);
  CImageBuilder& String(uint8_t type, std::string_view chars, uint8_t descriptorType = 3);
  CImageBuilder& VidPid(uint16_t vid, uint16_t pid, uint16_t rev);
  // A descriptor in the 2-byte form with this payload.
  CImageBuilder& Descriptor(uint8_t type, std::span<const uint8_t> payload);
  // A descriptor in the extended form (types 26, 39, 56) with this payload after byte 3.
  CImageBuilder& ExtendedDescriptor(uint8_t type, std::span<const uint8_t> payload);
  // Bytes taken as one descriptor as they stand.
  CImageBuilder& RawDescriptor(std::span<const uint8_t> bytes);
  // A code-information descriptor and its block after the descriptor list.
  CImageBuilder& CodeBlock(std::span<const uint8_t> block);
  // A small cache code descriptor: layout 0, or layout 5 with an optional reserve.
  CImageBuilder& SmallCache(std::span<const uint8_t> data, uint8_t layout = 0,
                            std::optional<size_t> reserve = std::nullopt);
  CImageBuilder& ConfigBlock(std::span<const uint8_t> data);  // type 26
  // A checksum descriptor whose sums are right for the area built so far.
  CImageBuilder& Checksum();

  // The configuration area alone: header, descriptors, code block.
  std::vector<uint8_t> Area() const;
  // The whole image.
  std::vector<uint8_t> Build() const;

  // The code byte the builder puts at an offset outside the area.
  static uint8_t CodeByte(size_t offset) { return static_cast<uint8_t>(offset * 7 + 3); }

 private:
  enum class Kind { kPlain, kCodeInfo, kCache, kChecksum };
  struct Entry {
    Kind kind;
    std::vector<uint8_t> bytes;
    uint8_t cacheLayout = 0;
    bool cacheReserve = false;
    size_t cacheDataLength = 0;
  };
  std::vector<uint8_t> AreaUpTo(size_t entries) const;

  CImageLayout m_layout;
  uint8_t m_chipId;
  uint8_t m_storageKind;
  uint8_t m_optionBits = 0;
  std::optional<size_t> m_size;
  std::optional<uint8_t> m_count;
  std::optional<uint16_t> m_total;
  std::vector<Entry> m_entries;
  std::vector<uint8_t> m_code;
};
