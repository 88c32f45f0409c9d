/*
 * Builds a sample firmware image from a controller's catalogue entry and lays out a station
 * directory around it. MakeSampleImage looks the controller up, settles the storage kind, derives
 * the image size from both and hands the layout to CImageBuilder. PrepareDemoStation creates the
 * directory, then the configuration, the image and the serial-number file in that order, stopping
 * at the first failure. Files written before a failure stay, and a later run adds only what is
 * missing. Failures come back as text in the caller's error string.
 */
#include "app/DemoStation.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "app/SerialNumberFile.h"
#include "device/BuiltinIcTypes.h"
#include "device/IcTypeNames.h"
#include "image/ChipModels.h"
#include "image/ImageBuilder.h"

namespace fs = std::filesystem;

namespace {

struct CSampleStorage {
  const char* name;
  uint8_t kind;  // byte 0 of the configuration area
};

// The storage kinds a sample can be built for; an 8-bit-address EEPROM holds 2 KB.
constexpr CSampleStorage kSampleStorages[] = {
    {"flash", 0x55}, {"eeprom8", 0x11}, {"eeprom16", 0x12}, {"mtp", 0x40}};

// The match is exact, including case. The pointer refers to the constant table, so it stays valid;
// null means an unknown name.
const CSampleStorage* FindSampleStorage(std::string_view name) {
  for (const CSampleStorage& s : kSampleStorages)
    if (name == s.name) return &s;
  return nullptr;
}

// The size of the sample: at least a 64 KB flash part with the configuration area and the
// tag inside it (in whole 4 KB blocks), or the EEPROM or MTP the IC INI asks for.
size_t SampleSize(const CIcTypeInfo& info, uint8_t kind) {
  // A negative sum is raised to 0 first, since the cast to size_t would turn it into a huge size.
  const size_t area = size_t(std::max(0, info.configAddress + info.configSize));
  if (kind == 0x55) {
    const size_t tag = info.tagAddress > 0 ? size_t(info.tagAddress) + 2 : 0;
    const size_t end = std::max<size_t>({0x10000, area, tag});
    // Rounds up to a multiple of 0x1000: an end of 0x10000 stays as it is, while 0x10100 becomes
    // 0x11000.
    return (end + 0xFFF) & ~size_t(0xFFF);
  }
  // This size is fixed whatever the area needs; MakeSampleImage checks afterwards whether the area
  // fits.
  if (kind == 0x11) return 2048;
  return std::max<size_t>(area, 8192);
}

bool WriteIfMissing(const fs::path& path, const std::string& content, std::string& error) {
  std::error_code ec;
  if (fs::exists(path, ec)) return true;
  const fs::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    // A failed open, write or flush leaves the stream in a failed state, so this one test covers
    // all three. The enclosing block closes the file before it is renamed.
    if (!out.flush()) {
      error = "cannot write " + temporary.string();
      return false;
    }
  }
  // Renamed into place, so that an interrupted set-up never leaves half a file behind.
  fs::rename(temporary, path, ec);
  if (ec) {
    error = "cannot write " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> MakeSampleImage(std::string_view controller, std::string& error,
                                     std::string_view storage) {
  const std::optional<int> row = FindBuiltinIcType(controller);
  const std::optional<CIcTypeInfo> info = row ? BuiltinIcTypeInfo(*row) : std::nullopt;
  if (!info) {
    error = "unknown controller \"" + std::string(controller) + "\"";
    return {};
  }
  const CSampleStorage* kind = nullptr;
  if (storage.empty()) {
    // Without a storage name the catalogue's memory type decides. A type that has no code counts
    // as 0 and, like other unlisted codes, gives flash.
    switch (MemoryTypeCodeOf(info->memoryType).value_or(0)) {
      case 2:
        kind = FindSampleStorage("eeprom8");
        break;
      case 3:
        kind = FindSampleStorage("eeprom16");
        break;
      case 4:
        kind = FindSampleStorage("mtp");
        break;
      default:
        kind = FindSampleStorage("flash");
        break;
    }
  } else if (!(kind = FindSampleStorage(storage))) {
    error = "unknown storage \"" + std::string(storage) + "\" (flash, eeprom8, eeprom16 or mtp)";
    return {};
  }
  CImageLayout layout;
  layout.configAddress = uint32_t(info->configAddress);
  layout.configSize = uint32_t(info->configSize);
  layout.tagAddress = uint32_t(info->tagAddress);
  layout.chipInfo = info->chipInfo;
  layout.icName = info->icName;
  const size_t size = SampleSize(*info, kind->kind);
  // The image must hold 0x100 bytes from configAddress, whatever configSize says. In the 2048
  // bytes of eeprom8, an area at 0x700 just fits and one at 0x701 is refused.
  if (layout.configAddress + 0x100 > size) {
    error = std::string(kind->name) + " cannot hold the configuration area of " + info->icName;
    return {};
  }
  return CImageBuilder(layout, info->chipInfo)
      .StorageKind(kind->kind)
      .HwVersion(ModelCodeOfChip(info->chipInfo), 0x0001)
      .VidPid(0x2E1A, 0x6366, 0x0100)
      .String(1, "Lumicarve")
      .String(2, "Quillmark Demo Camera")
      .ImageSize(size)
      .Build();
}

bool PrepareDemoStation(const std::string& directory, std::string& error) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    error = "cannot create " + directory + ": " + ec.message();
    return false;
  }
  const fs::path dir(directory);
  const std::string config = std::string("[Lumicarve Config]\r\nLib Type=0\r\n\r\n") +
                             "[Lumicarve Simulator]\r\nCameras=" + kDemoCameras + "\r\n";
  if (!WriteIfMissing(dir / "config.ini", config, error)) return false;

  // The image is built even when its file already exists; WriteIfMissing then discards it.
  const std::vector<uint8_t> image = MakeSampleImage(kDemoImageController, error);
  if (image.empty()) return false;
  if (!WriteIfMissing(dir / kDemoImageName, std::string(image.begin(), image.end()), error))
    return false;

  const std::string serial = std::string(kDemoSerialTemplate) + "\r\n" + kDemoFirstSerial + "\r\n";
  return WriteIfMissing(dir / kSerialNumberFileName, serial, error);
}
