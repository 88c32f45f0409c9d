#include "sim/station/SimStation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "base/IniFile.h"
#include "device/BuiltinIcTypes.h"
#include "device/IcTypeNames.h"
#include "platform/CommandLock.h"
#include "sim/bridge/SimMipiBridge.h"
#include "sim/controller/SimBootIdentity.h"
#include "sim/controller/SimController.h"
#include "sim/controller/SimEeprom.h"
#include "sim/controller/SimMtp.h"
#include "sim/controller/SimOtp.h"
#include "sim/controller/SimSpiFlash.h"
#include "sim/controller/SimVendorCommand.h"
#include "sim/latency/SimLatencyModel.h"

namespace {
constexpr uint32_t kMinFlashSize = 128 * 1024;

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint32_t PowerOfTwoAtLeast(uint32_t n) {
  uint32_t size = 1;
  while (size < n && size < 0x80000000u) size <<= 1;
  return size;
}

std::optional<SimStorageKind> KindOfName(const std::string& name) {
  if (name == "flash") return SimStorageKind::kSpiFlash;
  if (name == "eeprom8") return SimStorageKind::kEeprom8;
  if (name == "eeprom16") return SimStorageKind::kEeprom16;
  if (name == "mtp") return SimStorageKind::kMtp;
  if (name == "otp") return SimStorageKind::kOtp;
  return std::nullopt;
}

std::optional<SimStorageKind> KindOfMemoryType(const std::string& memoryType) {
  switch (MemoryTypeCodeOf(memoryType).value_or(-1)) {
    case 0:
      return SimStorageKind::kSpiFlash;
    case 2:
      return SimStorageKind::kEeprom8;
    case 3:
      return SimStorageKind::kEeprom16;
    case 4:
      return SimStorageKind::kMtp;
    case 6:
      return SimStorageKind::kOtp;
    default:
      return std::nullopt;
  }
}

// Big enough for the largest image the controller takes: its configuration area and its tag.
uint32_t StorageSizeFor(SimStorageKind kind, const CIcTypeInfo& info) {
  const uint32_t end =
      std::max<uint32_t>(static_cast<uint32_t>(std::max(0, info.configAddress + info.configSize)),
                         static_cast<uint32_t>(std::max(0, info.tagAddress + 2)));
  switch (kind) {
    case SimStorageKind::kEeprom8:
      return 2048;  // one address byte and three device-address bits
    case SimStorageKind::kEeprom16:
      return std::clamp<uint32_t>(PowerOfTwoAtLeast(end), 8 * 1024, 64 * 1024);
    case SimStorageKind::kMtp:
      return std::max<uint32_t>(PowerOfTwoAtLeast(end), 32 * 1024);
    case SimStorageKind::kOtp:
      return CSimOtp::kSize;
    default:
      return std::max(kMinFlashSize, PowerOfTwoAtLeast(end));
  }
}

}  // namespace

bool ParseSimCameras(std::string_view value, std::vector<CSimCameraSpec>& out, std::string& error) {
  out.clear();
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string entry = Trim(value.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) {
      if (comma == value.size()) break;
      continue;
    }
    CSimCameraSpec spec;
    std::string name = entry;
    std::string storageName;
    const size_t colon = entry.find(':');
    if (colon != std::string::npos) {
      name = Trim(std::string_view(entry).substr(0, colon));
      storageName = Lower(Trim(std::string_view(entry).substr(colon + 1)));
    }
    spec.name = name;
    const std::optional<int> row = FindBuiltinIcType(name);
    const std::optional<CIcTypeInfo> info = row ? BuiltinIcTypeInfo(*row) : std::nullopt;
    if (!info) {
      error = "Unknown simulated controller \"" + name + "\"";
      return false;
    }
    spec.catalogueRow = *row;
    spec.family = FindSimControllerFamily(info->icName);
    if (!spec.family) {
      error = "The controller \"" + name + "\" has no simulated model";
      return false;
    }
    std::optional<SimStorageKind> kind;
    if (!storageName.empty()) {
      kind = KindOfName(storageName);
      if (!kind) {
        error = "Unknown storage kind \"" + storageName + "\" for \"" + name +
                "\" (flash, eeprom8, eeprom16, mtp or otp)";
        return false;
      }
    } else {
      kind = KindOfMemoryType(info->memoryType).value_or(spec.family->storage);
    }
    spec.storage = *kind;
    spec.storageSize = StorageSizeFor(spec.storage, *info);
    // Unprogrammed OTP reads 0x00; every other part is erased to 0xFF.
    spec.erasedValue = spec.storage == SimStorageKind::kOtp ? 0x00 : 0xFF;
    out.push_back(std::move(spec));
  }
  if (out.empty()) {
    error = "No simulated camera is listed";
    return false;
  }
  return true;
}

// The raw bytes of one camera's code storage in its file, written back as they change.
class CSimStation::CStorageFile {
 public:
  ~CStorageFile() {
    if (m_fd >= 0) ::close(m_fd);
  }

  // Opens (or creates, erased) the file and loads it into the storage.
  bool Open(const std::string& path, ISimCodeStorage& storage, uint8_t erased, std::string& error) {
    m_storage = &storage;
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
      error = "Cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    m_shadow.assign(storage.Size(), erased);
    const ssize_t got = ::pread(m_fd, m_shadow.data(), m_shadow.size(), 0);
    if (got < 0) {
      error = "Cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    // A file of another size (the storage kind changed) keeps what fits and is erased beyond.
    std::fill(m_shadow.begin() + got, m_shadow.end(), erased);
    storage.Poke(0, m_shadow);
    if (static_cast<size_t>(got) != m_shadow.size()) {
      if (::ftruncate(m_fd, 0) != 0 || !WriteRange(0, m_shadow.size())) {
        error = "Cannot write " + path + ": " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  // A transfer may have changed the storage; the next Sync looks.
  void MarkDirty() { m_dirty = true; }
  // Writes back the pages that changed since the last look.
  void Sync() {
    if (!m_dirty) return;
    m_dirty = false;
    constexpr size_t kPage = 4096;
    std::vector<uint8_t> now(m_shadow.size());
    m_storage->Peek(0, now);
    for (size_t at = 0; at < now.size(); at += kPage) {
      const size_t len = std::min(kPage, now.size() - at);
      if (std::memcmp(now.data() + at, m_shadow.data() + at, len) == 0) continue;
      std::memcpy(m_shadow.data() + at, now.data() + at, len);
      WriteRange(at, len);
    }
  }

 private:
  bool WriteRange(size_t offset, size_t len) {
    size_t done = 0;
    while (done < len) {
      const ssize_t n = ::pwrite(m_fd, m_shadow.data() + offset + done, len - done, offset + done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int m_fd = -1;
  bool m_dirty = false;
  ISimCodeStorage* m_storage = nullptr;
  std::vector<uint8_t> m_shadow;
};

struct CSimStation::CCamera {
  CSimCameraSpec spec;
  std::shared_ptr<CSimController> controller;
  CStorageFile file;
  // A 7309: the controller works as the MIPI bridge, and the 7309 with its own flash is
  // behind it on the controller's I2C bus. Only a command's last register write can change
  // the flash, so the flash's file is looked at after those, not after every piece and
  // status read.
  struct CBridgeLink final : ISimI2cTarget {
    CSimMipiBridge* bridge = nullptr;
    CStorageFile* file = nullptr;
    bool ReadRegisters(uint16_t reg, std::span<uint8_t> out) override {
      return bridge->ReadRegisters(reg, out);
    }
    bool WriteRegisters(uint16_t reg, std::span<const uint8_t> in) override {
      const bool acknowledged = bridge->WriteRegisters(reg, in);
      // Bit 15 says that further pieces of the same command follow: it has not run yet.
      if (!(reg & 0x8000)) {
        file->MarkDirty();
        file->Sync();
      }
      return acknowledged;
    }
  };
  std::unique_ptr<CSimMipiBridge> bridge;
  CStorageFile bridgeFile;
  CBridgeLink bridgeLink;

  ~CCamera() {
    if (controller) {
      controller->SetTransferObserver(nullptr);
      // The bus may hold the controller longer than the bridge lives.
      if (bridge) controller->AttachI2cTarget(CSimMipiBridge::kSlave, nullptr);
    }
    file.Sync();
    if (bridge) bridgeFile.Sync();
  }
};

CSimStation::CSimStation() : m_lock(CreateInProcessCommandLock()) {}

CSimStation::~CSimStation() = default;

bool CSimStation::Selected(const CIniFile& config) {
  const int section = config.FindSection(kSimSection);
  return section >= 0 && config.FindKey(section, kSimCamerasKey) >= 0;
}

std::unique_ptr<CSimStation> CSimStation::Create(const CIniFile& config,
                                                 const std::string& stationDir,
                                                 std::string& error) {
  std::vector<CSimCameraSpec> cameras;
  if (!ParseSimCameras(config.ReadString(kSimSection, kSimCamerasKey, ""), cameras, error))
    return nullptr;
  return Create(cameras, stationDir, error);
}

std::unique_ptr<CSimStation> CSimStation::Create(const std::vector<CSimCameraSpec>& cameras,
                                                 const std::string& stationDir,
                                                 std::string& error) {
  std::unique_ptr<CSimStation> station(new CSimStation());
  const std::filesystem::path dir = std::filesystem::path(stationDir) / "sim";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "Cannot create " + dir.string() + ": " + ec.message();
    return nullptr;
  }
  const size_t hub = station->m_bus.AddHub("1-1", 2);
  // Every camera takes its time as the documented latency model says (docs/performance.md).
  const CSimLatencyModel& model = DefaultSimLatencyModel();
  for (size_t i = 0; i < cameras.size(); ++i) {
    auto camera = std::make_unique<CCamera>();
    camera->spec = cameras[i];
    CVirtualClock* clock = &station->m_clock;
    std::unique_ptr<ISimCodeStorage> storage;
    switch (camera->spec.storage) {
      case SimStorageKind::kEeprom8:
      case SimStorageKind::kEeprom16: {
        CSimEepromConfig c;
        c.size = camera->spec.storageSize;
        c.addressBytes = camera->spec.storage == SimStorageKind::kEeprom8 ? 1 : 2;
        storage = std::make_unique<CSimEeprom>(clock, model.Eeprom(c));
        break;
      }
      case SimStorageKind::kOtp:
        storage = std::make_unique<CSimOtp>(clock, model.Otp());
        break;
      case SimStorageKind::kMtp: {
        CSimMtpConfig c = model.Mtp();
        c.size = camera->spec.storageSize;
        storage = std::make_unique<CSimMtp>(clock, c);
        break;
      }
      default: {
        storage = std::make_unique<CSimSpiFlash>(clock, model.Flash(camera->spec.storageSize));
        break;
      }
    }
    const std::string path = (dir / ("camera-" + std::to_string(i + 1) + ".bin")).string();
    if (!camera->file.Open(path, *storage, camera->spec.erasedValue, error)) return nullptr;
    CSimControllerConfig config;
    config.family = camera->spec.family;
    if (camera->spec.family->mipiBridge) {
      // It says so in its status record, and speaks no vendor requests of its own.
      config.interfaceModeText = std::array<uint8_t, 8>{'M', 'I', 'P', 'I', ' ', 'I', 'O', 0};
      config.vendorRequestsV1 = false;
      config.vendorRequestsV2 = false;
    }
    model.Apply(config);
    camera->controller = std::make_shared<CSimController>(clock, std::move(storage), config);
    model.Apply(*camera->controller);
    SimPresentStoredIdentity(*camera->controller);
    if (camera->spec.family->mipiBridge) {
      camera->bridge = std::make_unique<CSimMipiBridge>();
      const std::string bridgePath =
          (dir / ("camera-" + std::to_string(i + 1) + "-7309.bin")).string();
      if (!camera->bridgeFile.Open(bridgePath, camera->bridge->Flash(), 0xFF, error))
        return nullptr;
      // A 7309 whose flash holds its code runs it; a blank one stays in its update code.
      if (camera->bridge->StoredCodeIsValid())
        camera->bridge->SetMode(CSimMipiBridge::kModeNewCode);
      camera->bridgeLink.bridge = camera->bridge.get();
      camera->bridgeLink.file = &camera->bridgeFile;
      camera->controller->AttachI2cTarget(CSimMipiBridge::kSlave, &camera->bridgeLink);
      // The bridge runs its own vendor code; only the 7309 behind it is burned.
      camera->controller->SetCodeMode(SimCodeMode::kCache);
    }
    CStorageFile* file = &camera->file;
    camera->controller->SetTransferObserver(
        [file](const CSimTransfer& transfer, const TransferResult&) {
          // Only a transfer towards the camera changes what it stores. A data block is written
          // back with the transfer that follows it, so that a long write is not compared block
          // by block; commands and requests (an erase, a tag) are written back at once.
          const bool out = !(transfer.bmRequestType & 0x80);
          if (out) file->MarkDirty();
          const bool dataBlock =
              out && transfer.IsClassRequest() && transfer.Selector() == kSelectorData;
          if (!dataBlock) file->Sync();
        });
    station->m_bus.AddCamera(hub, static_cast<uint8_t>(i + 1), camera->controller);
    station->m_cameras.push_back(std::move(camera));
  }
  return station;
}

CSimController& CSimStation::Camera(size_t index) { return *m_cameras.at(index)->controller; }

const CSimCameraSpec& CSimStation::Spec(size_t index) const { return m_cameras.at(index)->spec; }

std::vector<std::string> CSimStation::Notes() const {
  std::vector<std::string> notes;
  for (const auto& camera : m_cameras)
    if (!camera->spec.note.empty()) notes.push_back(camera->spec.note);
  return notes;
}
