#include "app/DemoStation.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "app/SerialNumberFile.h"
#include "device/BuiltinIcTypes.h"
#include "image/ChipModels.h"
#include "image/ImageBuilder.h"

namespace fs = std::filesystem;

namespace {

// The size of the sample: a 64 KB flash part, or the EEPROM the IC INI asks for.
size_t SampleSize(const CIcTypeInfo& info) {
  if (info.memoryType == "FLASH") return 0x10000;
  const size_t end = size_t(std::max(0, info.configAddress + info.configSize));
  return std::max<size_t>(end, 8192);
}

bool WriteIfMissing(const fs::path& path, const std::string& content, std::string& error) {
  std::error_code ec;
  if (fs::exists(path, ec)) return true;
  const fs::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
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

std::vector<uint8_t> MakeSampleImage(std::string_view controller, std::string& error) {
  const std::optional<int> row = FindBuiltinIcType(controller);
  const std::optional<CIcTypeInfo> info = row ? BuiltinIcTypeInfo(*row) : std::nullopt;
  if (!info) {
    error = "unknown controller \"" + std::string(controller) + "\"";
    return {};
  }
  CImageLayout layout;
  layout.configAddress = uint32_t(info->configAddress);
  layout.configSize = uint32_t(info->configSize);
  layout.tagAddress = uint32_t(info->tagAddress);
  layout.chipInfo = info->chipInfo;
  layout.icName = info->icName;
  return CImageBuilder(layout, info->chipInfo)
      .HwVersion(ModelCodeOfChip(info->chipInfo), 0x0001)
      .VidPid(0x0C45, 0x6366, 0x0100)
      .String(1, "Lumicarve")
      .String(2, "Quillmark Demo Camera")
      .ImageSize(SampleSize(*info))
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

  const std::vector<uint8_t> image = MakeSampleImage(kDemoImageController, error);
  if (image.empty()) return false;
  if (!WriteIfMissing(dir / kDemoImageName, std::string(image.begin(), image.end()), error))
    return false;

  const std::string serial = std::string(kDemoSerialTemplate) + "\r\n" + kDemoFirstSerial + "\r\n";
  return WriteIfMissing(dir / kSerialNumberFileName, serial, error);
}
