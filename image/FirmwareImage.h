#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "image/ImageLayout.h"
#include "image/ImageRecord.h"

// Images above this size are refused at loading: no controller's storage holds more.
inline constexpr uint64_t kMaxImageFileSize = 16u * 1024 * 1024;
// The most of an image that is read as a configuration area.
inline constexpr uint32_t kMaxConfigAreaBytes = 131072;

// The station values the image operations read and set.
struct CImageContext {
  CImageContext() = default;
  explicit CImageContext(CImageLayout layout_, uint32_t memoryTypeCode_ = 0,
                         std::function<void(const char* text)> messageBox_ = {})
      : layout(std::move(layout_)),
        memoryTypeCode(memoryTypeCode_),
        messageBox(std::move(messageBox_)) {}

  CImageLayout layout;
  // The memory type code: ReadImageInfo sets it from the storage kind of the image it reads.
  uint32_t memoryTypeCode = 0;
  // Shows a message box to the operator ("Config file corrupted"); may be empty.
  std::function<void(const char* text)> messageBox;
};

// Loads record.imagePath (a path relative to programDirectory, or absolute; "\" and "/" both
// separate folders) into the image buffer and makes the copy buffer. On failure the image
// buffers are empty.
bool LoadImage(CImageRecord& record, const std::string& programDirectory);

// Locates the area in one of the record's own buffers and keeps the result.
bool ParseImage(CImageRecord& record, CImageContext& context, const uint8_t* buffer, uint32_t size);

// The offset of the configuration area in buffer (at "ConfigAddress", else at 0), or none;
// records the chip identifier, the configuration-at-start flag and page, and reads the
// image's identity texts.
std::optional<uint32_t> LocateConfigArea(CImageRecord& record, CImageContext& context,
                                         std::span<const uint8_t> buffer);

bool ReadImageInfo(CImageRecord& record, CImageContext& context, std::span<const uint8_t> buffer);
