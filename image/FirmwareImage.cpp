/*
 * Loads an image file into a record, finds the configuration area in it and fills the record's
 * texts from the descriptors. LoadImage comes first, since ParseImage accepts just the record's
 * own buffers. LocateConfigArea looks for the signature at the layout's address and then at offset
 * 0, calls ReadImageInfo for the texts and the area length, and works out the page range from that
 * length. The record and context are changed in place, so a failed step can leave some members
 * updated.
 */
#include "image/FirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/Trace.h"
#include "image/ByteSpan.h"
#include "image/ChipModels.h"
#include "image/ConfigArea.h"
#include "image/DescDataBlocks.h"
#include "image/DescFixedFields.h"
#include "image/DescString.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigCorrupted = "Config file corrupted";

bool HasSignature(std::span<const uint8_t> area) {
  return area.size() >= 6 && area[1] == kConfigSignature;
}

std::span<const uint8_t> AreaAt(std::span<const uint8_t> buffer, size_t offset) {
  if (offset >= buffer.size()) return {};
  return buffer.subspan(offset, std::min<size_t>(buffer.size() - offset, kMaxConfigAreaBytes));
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

void FreeImage(CImageRecord& record) {
  record.image.clear();
  record.image.shrink_to_fit();
  record.copy.clear();
  record.copy.shrink_to_fit();
  record.parseResult.reset();
}

}  // namespace

bool LoadImage(CImageRecord& record, const std::string& programDirectory) {
  CTraceScope trace("CDevFlow::LoadImage");
  FreeImage(record);
  if (record.imagePath.empty()) return false;

  std::string path = record.imagePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.front() != '/') {
    std::string dir = programDirectory;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    path = dir + path;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
  const fs::path full = fs::canonical(path, ec);
  if (ec) return false;
  // The resolved path replaces the given one, even when a later check fails, so a repeated load no
  // longer depends on programDirectory.
  record.imagePath = full.string();

  const uintmax_t size = fs::file_size(full, ec);
  if (ec || size == 0 || size > kMaxImageFileSize) return false;
  std::ifstream file(full, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return false;
  record.image = std::move(bytes);
  record.copy = record.image;
  return true;
}

bool ParseImage(CImageRecord& record, CImageContext& context, const uint8_t* buffer,
                uint32_t size) {
  // The buffer must start where the image or its copy starts; a shorter size is allowed.
  const bool own = (buffer && buffer == record.image.data() && size <= record.image.size()) ||
                   (buffer && buffer == record.copy.data() && size <= record.copy.size());
  if (!own) return false;
  record.parseResult = LocateConfigArea(record, context, std::span<const uint8_t>(buffer, size));
  return record.parseResult.has_value();
}

std::optional<uint32_t> LocateConfigArea(CImageRecord& record, CImageContext& context,
                                         std::span<const uint8_t> buffer) {
  const uint32_t a = context.layout.configAddress;
  // 0xFF marks that no area was found; the 5-bit identifier in an area cannot reach it.
  record.chipId = 0xFF;

  std::span<const uint8_t> area = AreaAt(buffer, a);
  if (HasSignature(area)) {
    record.configAtStart = (a == 0);
    record.chipId = area[2] >> 3;
    // Must run before the page range is set: it stores the area length in configPageLength, which
    // the start-of-image branch below uses and may then overwrite.
    ReadImageInfo(record, context, buffer);
    if (a != 0) {
      record.configPageStart = a & ~4095u;
      record.configPageLength = 4096;
    } else {
      // An area at the start shares its page with the code after the small cache data.
      CConfigArea reader;
      reader.Load(area);
      size_t pastCache = 0;
      if (reader.ReadHeader()) {
        WalkArea(reader, [&](std::unique_ptr<CDescriptor> d, size_t offset) {
          if (d->Type() != kDescSmallCachecode) return true;
          pastCache = offset + d->TotalLength();
          return false;
        });
      }
      // For cache data ending at 1000 and an area length of 2050, start is 992 and length is 2048
      // - 992 + 48 = 1104. Signed arithmetic lets a small area length give a negative result,
      // which leaves configPageStart and configPageLength as they were.
      const int64_t start = static_cast<int64_t>(pastCache & ~size_t{15});
      const int64_t length = static_cast<int64_t>(record.configPageLength & ~15u) - start + 48;
      if (length > 0) {
        record.configPageStart = static_cast<uint32_t>(start);
        record.configPageLength = static_cast<uint32_t>(length);
      }
    }
    return a;
  }

  area = AreaAt(buffer, 0);
  if (HasSignature(area)) {
    record.chipId = area[2] >> 3;
    ReadImageInfo(record, context, buffer);
    record.configAtStart = 1;
    return 0;
  }
  return std::nullopt;
}

bool ReadImageInfo(CImageRecord& record, CImageContext& context, std::span<const uint8_t> buffer) {
  CTraceScope trace("CDevFlow::ReadImageInfo");
  record.string1.clear();
  record.string3.clear();
  record.vidPidText.clear();
  record.revText.clear();
  record.string7.clear();
  record.codeVersionText.clear();
  record.cacheVersionText.clear();

  const size_t n = buffer.size();
  // all_of holds for an empty buffer too, so that ends here along with an image of nothing but
  // 0xFF.
  if (std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xFF; })) return false;

  uint32_t a = context.layout.configAddress;
  const uint32_t memoryType = context.memoryTypeCode;
  // For this name a 16384-byte image, or a smaller one while the memory type is 0, is read from
  // offset 0 whatever the layout says; memory type 6 does so at any size.
  if (context.layout.icName == "VAC6250" &&
      (n == 16384 || memoryType == 6 || (memoryType == 0 && n < 16384)))
    a = 0;
  if (n < a) return false;

  std::span<const uint8_t> area = AreaAt(buffer, a);
  if (!HasSignature(area)) area = AreaAt(buffer, 0);
  // Bytes without a signature are not a configuration area and are not walked.
  if (!HasSignature(area)) return false;

  // The new memory type stays in the context, so the next call picks its address with it.
  if (auto memory = MemoryTypeFromStorageKind(area[0])) context.memoryTypeCode = *memory;
  record.configPageLength = GetU16(&area[3]);

  CConfigArea reader;
  reader.Load(area);
  if (!reader.ReadHeader()) return false;
  const CWalkResult result = WalkArea(reader, [&](std::unique_ptr<CDescriptor> d, size_t) {
    TraceLine(trace, "Find descriptor 0x%02X\n", d->Type());
    if (d->Type() == kDescCRC) return true;
    if (auto* s = dynamic_cast<CDescString*>(d.get())) {
      if (d->Type() == 1) record.string1 = s->Text();
      if (d->Type() == 3) record.string3 = s->Text();
      if (d->Type() == 7) record.string7 = s->Text();
    } else if (auto* ids = dynamic_cast<CDescVIDPID*>(d.get())) {
      record.vidPidText = Format("VID_%04X&PID_%04X", ids->m_vid, ids->m_pid);
      record.revText = Format("%04x", ids->m_rev);
      // The size check covers the offsets read, up to 0x1007. Two little-endian pairs follow the
      // first byte: 01 34 12 78 56 from 0x1003 gives 0x0112345678.
      if (n > 4128)
        record.codeVersionText = Format("0x%02X%02X%02X%02X%02X", buffer[0x1003], buffer[0x1005],
                                        buffer[0x1004], buffer[0x1007], buffer[0x1006]);
    } else if (auto* cache = dynamic_cast<CDescSmallCachecode*>(d.get())) {
      const auto& data = cache->Data();
      // Index 255 is the last one read; 01 34 12 78 56 from index 251 gives 0x01-1234-5678.
      if (data.size() > 255)
        record.cacheVersionText = Format("0x%02X-%02X%02X-%02X%02X", data[251], data[253],
                                         data[252], data[255], data[254]);
    }
    return true;
  });
  // Texts gathered before the corrupted point stay in the record although the call fails.
  if (result == CWalkResult::kCorrupted) {
    if (context.messageBox) context.messageBox(kConfigCorrupted);
    return false;
  }
  return true;
}
