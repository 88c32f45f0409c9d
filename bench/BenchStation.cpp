/*
 * Builds a burning station around one simulated camera, runs a burn on it against a virtual clock,
 * and works out a lower limit for the time such a burn needs. The constructor makes the image,
 * fills the camera's storage for the chosen start and brings the station up; Burn then runs the
 * download and collects what the recorder saw. HoldsImage compares the storage with the expected
 * content, and LimitUs works from the content saved before the burn. Transport, configuration,
 * status target and error code are process-wide, so only one bench station may exist at a time.
 */
#include "bench/BenchStation.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/Config.h"
#include "base/StationValues.h"
#include "device/BuiltinIcTypes.h"
#include "device/DevFlow.h"
#include "device/OtpDownload.h"
#include "device/Station.h"
#include "image/ChipModels.h"
#include "image/ImageBuilder.h"
#include "image/SerialInsertion.h"
#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "platform/SystemInformation.h"
#include "sim/VirtualClock.h"
#include "sim/bus/SimBus.h"
#include "sim/controller/SimBootIdentity.h"
#include "sim/controller/SimController.h"
#include "transport/KvCam.h"
#include "transport/VendorRequestV2.h"

namespace {

// Used twice: the station gets it from its serial source, and the constructor puts it into the
// expected image. HoldsImage can succeed on a part with a serial number only while both agree.
constexpr const char* kSerial = "LC-00042";
constexpr uint8_t kPort = 1;

class CFixedSerial final : public ISerialNumberSource {
 public:
  std::string SerialNumber() const override { return kSerial; }
};

// A constant board name keeps the run independent of the machine it runs on.
class CFixedBoard final : public ISystemInformation {
 public:
  std::string BoardProduct() override { return "SIM-BOARD"; }
};

// The name must be that of a built-in controller type, since both lookup results are dereferenced
// directly.
CImageLayout LayoutOf(const char* controller) {
  const CIcTypeInfo info = *BuiltinIcTypeInfo(*FindBuiltinIcType(controller));
  CImageLayout layout;
  layout.configAddress = uint32_t(info.configAddress);
  layout.configSize = uint32_t(info.configSize);
  layout.tagAddress = uint32_t(info.tagAddress);
  layout.chipInfo = info.chipInfo;
  layout.icName = info.icName;
  return layout;
}

// Code bytes for an OTP image's small cache code, none of them 0x00 (an unprogrammed byte).
std::vector<uint8_t> OtpCode(uint32_t size) {
  std::vector<uint8_t> code(size);
  // The remainder is 0 to 254, so adding 1 gives 1 to 255. Byte 7 is 1 + 259 % 255 = 5. The
  // shifted term moves the pattern on by one every 128 bytes.
  for (uint32_t i = 0; i < size; ++i) code[i] = uint8_t(1 + (i * 37 + (i >> 7)) % 255);
  return code;
}

// An OTP image's size is that of its code: the small cache code the first section carries.
std::vector<uint8_t> SampleImage(const CBenchCase& c, const CImageLayout& layout, uint32_t size,
                                 const char* maker) {
  CImageBuilder builder(layout, layout.chipInfo);
  // A case with 0 here leaves the storage kind as the builder has it.
  if (c.imageStorageKind) builder.StorageKind(c.imageStorageKind);
  builder.HwVersion(ModelCodeOfChip(layout.chipInfo), 0x0001);
  if (c.kind == SimStorageKind::kOtp) builder.EepInfo(0x12).SmallCache(OtpCode(size));
  builder.VidPid(0x2E1A, 0x6366, 0x0100).String(1, maker);
  if (c.kind != SimStorageKind::kOtp) builder.ImageSize(size);
  return builder.Build();
}

// Decides three things that must stay in step: whether the expected image carries a serial number,
// which starts a case has, and how the constructor makes the old content.
bool TakesSerial(SimStorageKind kind) {
  return kind == SimStorageKind::kSpiFlash || kind == SimStorageKind::kEeprom16;
}

// Works on its own copy, so the caller's image stays without a serial number.
std::vector<uint8_t> WithSerial(std::vector<uint8_t> image, const CImageLayout& layout,
                                const char* serial) {
  InsertSerialNumber(image, serial, layout, CSnSettings{});
  return image;
}

// An older build of the same image: other code around the same configuration area.
std::vector<uint8_t> OlderCode(std::vector<uint8_t> image, const CImageLayout& layout) {
  for (size_t i = 0; i < image.size(); ++i) {
    const bool area = i >= layout.configAddress && i < layout.configAddress + layout.configSize;
    // XOR with a non-zero value changes every byte it touches, for example 0xFF to 0xA5, so no
    // code byte of the older build matches the new one by chance.
    if (!area) image[i] = uint8_t(image[i] ^ 0x5A);
  }
  return image;
}

// Each storage is given the station's virtual clock, which must outlive it; the member order in
// CParts sees to that.
std::unique_ptr<ISimCodeStorage> MakeStorage(const CBenchCase& c, const CSimLatencyModel& model,
                                             CVirtualClock& clock) {
  switch (c.kind) {
    case SimStorageKind::kEeprom16:
    case SimStorageKind::kEeprom8: {
      CSimEepromConfig config;
      config.size = c.storageSize;
      config.addressBytes = c.kind == SimStorageKind::kEeprom8 ? 1 : 2;
      // A 24C16 writes 16-byte pages, a 24C64 32-byte ones.
      config.pageSize = c.kind == SimStorageKind::kEeprom8 ? 16 : model.eepromPageSize;
      return std::make_unique<CSimEeprom>(&clock, model.Eeprom(config));
    }
    case SimStorageKind::kMtp: {
      CSimMtpConfig config = model.Mtp();
      config.size = c.storageSize;
      return std::make_unique<CSimMtp>(&clock, config);
    }
    case SimStorageKind::kOtp:
      // The OTP model takes no size from the case, unlike the other kinds.
      return std::make_unique<CSimOtp>(&clock, model.Otp());
    default: {
      return std::make_unique<CSimSpiFlash>(&clock, model.Flash(c.storageSize));
    }
  }
}

// Must give the same page size as MakeStorage, because the station's setting and the time limit
// are both taken from here.
uint32_t EepromPage(const CBenchCase& c, const CSimLatencyModel& model) {
  return c.kind == SimStorageKind::kEeprom8 ? 16 : model.eepromPageSize;
}

// Division rounded up: 100 bytes in 32-byte pages are (100 + 31) / 32 = 4 pages. The divisor must
// not be 0.
uint64_t Ceil(uint64_t n, uint64_t d) { return (n + d - 1) / d; }

}  // namespace

// clang-format off
const std::vector<CBenchCase> kBenchCases = {
    {"SPI flash", "V2 vendor requests", "VTX7387", SimStorageKind::kSpiFlash, 0, true, false,
     false, 128 * 1024, {0xB000, 0x10000, 0x20000}},
    {"SPI flash", "extension unit, large data control", "VTX7387", SimStorageKind::kSpiFlash, 0,
     false, true, false, 128 * 1024, {0xB000, 0x10000, 0x20000}},
    {"SPI flash", "extension unit, 8-byte data control", "VTX7387", SimStorageKind::kSpiFlash, 0,
     false, false, false, 128 * 1024, {0xB000, 0x10000, 0x20000}},
    {"SPI flash", "camera driver, 8-byte data control", "VTX7387", SimStorageKind::kSpiFlash, 0,
     false, true, true, 128 * 1024, {0xB000, 0x10000, 0x20000}},
    // The EEPROM writes a page per command ("EEPROM Page Size"); the OTP's sections move in
    // the largest data control the camera takes.
    {"16-bit EEPROM", "extension unit, 32-byte pages", "VTX7357", SimStorageKind::kEeprom16, 0x12,
     true, false, false, 8 * 1024, {1024, 4096, 8192}},
    {"8-bit EEPROM", "V2 vendor requests, 16-byte pages", "VTX7357", SimStorageKind::kEeprom8,
     0x11, true, false, false, 2048, {256, 1024, 2048}},
    {"MTP", "V2 vendor requests", "VTX7357", SimStorageKind::kMtp, 0x40, true, false, false,
     32 * 1024, {4096, 16384, 32768}},
    {"OTP", "extension unit, largest data control", "VTX7357", SimStorageKind::kOtp, 0x60, true,
     false, false, CSimOtp::kSize, {1024, 4096, 12288}},
};
// clang-format on

const char* BenchStartName(BenchStart start) {
  switch (start) {
    case BenchStart::kBlank:
      return "blank";
    case BenchStart::kOlderImage:
      return "older image";
    case BenchStart::kOtherSerial:
      return "another serial";
  }
  return "";
}

// Parts that take no serial number have no start with another serial, and OTP has only the blank
// one.
std::vector<BenchStart> BenchStartsOf(const CBenchCase& c) {
  if (c.kind == SimStorageKind::kOtp) return {BenchStart::kBlank};
  if (!TakesSerial(c.kind)) return {BenchStart::kBlank, BenchStart::kOlderImage};
  return {BenchStart::kBlank, BenchStart::kOlderImage, BenchStart::kOtherSerial};
}

// Adds up the sector erases and page programs that cannot be avoided when going from the stored to
// the expected content. The stored content is read in whole sectors, so its size must be a
// multiple of 4096.
uint64_t FlashFloorUs(std::span<const uint8_t> stored, std::span<const uint8_t> expected,
                      uint32_t tagAddress, const CSimFlashPart& part) {
  constexpr uint32_t kSector = 4096;
  constexpr uint32_t kPage = 256;
  auto target = [&](uint32_t at) -> uint8_t {
    // Past the image the target is 0xFF. The subtraction is unsigned, so an address below the tag
    // wraps to a huge number and only the two tag bytes pass the test; they count as erased too.
    if (at >= expected.size() || at - tagAddress < 2) return 0xFF;
    return expected[at];
  };
  uint64_t us = 0;
  for (uint32_t sector = 0; sector < stored.size(); sector += kSector) {
    bool erase = false;
    // Programming can only turn 1 bits into 0, so a target bit of 1 over a stored 0 forces an
    // erase. Stored 0x0F with target 0x1F gives 0x0F, which differs, so the sector is erased;
    // stored 0xFF never needs it.
    for (uint32_t at = sector; at < sector + kSector && !erase; ++at)
      erase = (stored[at] & target(at)) != target(at);
    if (erase) us += part.timing.sectorEraseUs;
    for (uint32_t page = sector; page < sector + kSector && page < expected.size(); page += kPage) {
      bool blank = true, holds = true;
      for (uint32_t at = page; at < page + kPage && at < expected.size(); ++at) {
        blank = blank && target(at) == 0xFF;
        holds = holds && stored[at] == target(at);
      }
      // An erased sector needs every page that is not all 0xFF written again, even one that held
      // the right bytes before. Without an erase, only pages that differ cost time.
      if (!blank && (erase || !holds)) us += part.timing.pageProgramUs;
    }
  }
  return us;
}

// Adds storage time, transfer time and re-enumerations as if none overlapped. The flash time comes
// in ready-made, because it depends on the old content and not just on the size.
uint64_t PhysicalLimitUs(const CBenchCase& c, uint32_t size, const CSimLatencyModel& model,
                         uint64_t flashUs, uint32_t reenumerations) {
  // Takes the largest piece for the kind of transport, not the data control size the camera was
  // given, so a camera with smaller controls is measured against the same limit.
  const uint64_t payload =
      c.vendorRequests ? CVendorRequestV2::kPieceSize : uint64_t(kMaxDataControlSize);
  // The image goes there once and comes back once for the compare.
  const uint64_t transfers = 2 * (Ceil(size, payload) * model.transferUs +
                                  uint64_t(size) * model.transferNsPerByte / 1000);
  uint64_t storage = 0;
  switch (c.kind) {
    case SimStorageKind::kEeprom16:
    case SimStorageKind::kEeprom8:
      // One write cycle per page, 64 for 1024 bytes in 16-byte pages, plus the bus time for
      // writing the bytes and for reading them back.
      storage = Ceil(size, EepromPage(c, model)) * model.eepromWriteCycleUs + 2 * model.I2cUs(size);
      break;
    case SimStorageKind::kMtp:
      storage = uint64_t(size) * model.mtpWriteUsPerByte;
      break;
    case SimStorageKind::kOtp:
      storage = uint64_t(size) * model.otpProgramUsPerByte;
      break;
    default:
      storage = flashUs;
      break;
  }
  return storage + transfers + reenumerations * uint64_t(model.ReenumerationUs());
}

// The camera hangs at a port of one hub of the simulated bus, as on the simulated station.
struct CBenchStation::CParts {
  // Members are built in the order they are declared below, not in the order written here: the
  // clock must precede the scoped clock, and the bus must precede the hub and the monitor.
  CParts() : scopedClock(clock), hub(bus.AddHub("1-1", 2)), monitor(bus.CreateMonitor()) {}

  CVirtualClock clock;
  CScopedClock scopedClock;
  CSimBus bus;
  size_t hub;
  std::unique_ptr<IDeviceMonitor> monitor;
  std::unique_ptr<ICommandLock> lock;
  CCamEnvironment camera;
  std::shared_ptr<CSimController> controller;
  CFixedSerial serial;
  std::filesystem::path dir;
  std::string imagePath;
  std::unique_ptr<CStation> station;
  std::unique_ptr<CCycleTimeRecorder> recorder;
  bool flash = false;
};

// The order matters: process-wide settings first, then the image and the filled storage, then the
// camera on the bus, and the station last, as it looks for the camera at once.
CBenchStation::CBenchStation(const CBenchCase& c, uint32_t imageSize, BenchStart start,
                             const CSimLatencyModel& model, uint16_t maxDataControlSize)
    : m_parts(std::make_unique<CParts>()), m_case(c) {
  CParts& p = *m_parts;
  p.flash = c.kind == SimStorageKind::kSpiFlash;
  p.lock = CreateInProcessCommandLock();
  p.camera.enumerator = &p.bus.Enumerator();
  p.camera.monitor = p.monitor.get();
  p.camera.commandLock = p.lock.get();
  p.camera.transportSelection = c.cameraDriver ? 1 : 0;
  SetTransportSelection(p.camera.transportSelection);

  SetIcIniType(0);
  SetEditionValue(2);
  // Cleared first, so that no setting from an earlier station affects this one.
  ConfigIni().Clear();
  ConfigIni().WriteInt("Lumicarve Config", "Lib Type", c.largeTransfer ? 1 : 0, true);
  // The station is set up for its part: a 24C64's 32-byte pages, a 24C16's 16-byte ones.
  if (c.kind == SimStorageKind::kEeprom16 || c.kind == SimStorageKind::kEeprom8)
    ConfigIni().WriteInt("Lumicarve Config", "EEPROM Page Size", int32_t(EepromPage(c, model)),
                         true);

  const CImageLayout layout = LayoutOf(c.controller);
  const std::vector<uint8_t> image = SampleImage(c, layout, imageSize, "MAKER");
  m_image = image;
  // The raw image goes to the station as its file; the expected one also carries the serial number
  // the burn is to insert.
  m_expected = TakesSerial(c.kind) ? WithSerial(image, layout, kSerial) : image;
  m_storedBytes = uint32_t(image.size());
  // For OTP the limit counts the bytes of the two sections that get programmed, not the whole
  // image file.
  if (c.kind == SimStorageKind::kOtp)
    m_storedBytes =
        uint32_t(CutOtpSection(image, 0).bytes.size() + CutOtpSection(image, 1).bytes.size());

  CSimControllerConfig config;
  config.family = FindSimControllerFamily(c.controller);
  config.vendorRequestsV1 = config.vendorRequestsV2 = c.vendorRequests;
  config.maxDataControlSize = maxDataControlSize;
  model.Apply(config);
  std::unique_ptr<ISimCodeStorage> storage = MakeStorage(c, model, p.clock);
  // The camera runs an older image of its controller, as one from the line's stock does, or
  // this image with another serial number; an OTP camera can only come blank.
  if (c.kind != SimStorageKind::kOtp && start != BenchStart::kBlank) {
    // With a serial number the old content starts from the same image, so that the other-serial
    // start differs in the serial alone. Without one, the maker string tells old from new.
    std::vector<uint8_t> old =
        TakesSerial(c.kind) ? image : SampleImage(c, layout, imageSize, "OLD");
    if (start == BenchStart::kOlderImage) old = OlderCode(std::move(old), layout);
    // Inserted after the code was altered, so that the alteration cannot garble the old serial
    // number.
    if (TakesSerial(c.kind)) old = WithSerial(std::move(old), layout, "OLD0001");
    storage->Poke(0, old);
  }
  // Saved before the storage is handed to the controller and before any burn changes it; LimitUs
  // needs this content to tell which sectors must be erased.
  m_storedBefore.resize(storage->Size());
  storage->Peek(0, m_storedBefore);
  m_tagAddress = layout.tagAddress;

  p.controller = std::make_shared<CSimController>(&p.clock, std::move(storage), config);
  model.Apply(*p.controller);
  SimPresentStoredIdentity(*p.controller);
  p.bus.AddCamera(p.hub, kPort, p.controller);
  // A flash camera without valid code arrives in its ROM code: one re-enumeration, onto the
  // new code. (The EEPROM, MTP and OTP controller is restarted into its ROM code whatever it
  // runs.)
  m_reenumerations = p.flash && p.controller->CodeMode() != SimCodeMode::kCache ? 1 : 2;

  char dir[] = "/tmp/lc_bench_XXXXXX";
  // mkdtemp writes the final name into the array, which is why it is a local array and not a
  // pointer to a literal.
  if (::mkdtemp(dir)) p.dir = dir;
  p.imagePath = (p.dir / "fw.vxf").string();
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the station opens it.
  std::ofstream(p.imagePath, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  p.recorder = std::make_unique<CCycleTimeRecorder>(p.clock);
  // The recorder is connected before the station exists, so it receives start-up messages too; the
  // error code is cleared of any earlier run's result.
  SetStatusTarget(p.recorder.get());
  SetErrorCode(0);

  CStationEnvironment station;
  station.serialSource = &p.serial;
  station.systemInformation = std::make_shared<CFixedBoard>();
  station.programDirectory = p.dir.string();
  p.station = std::make_unique<CStation>(station);
  // The simulated bus, monitor and lock must be in place before InitStation.
  p.station->Cam().KvCam_SetEnvironment(p.camera);
  p.station->InitStation();
  p.station->Handler()->Record().image.imagePath = p.imagePath;
  // The dialog lists the cameras when it opens and selects the one found.
  p.station->Handler()->DEV_GetDevcieListForQuillmark();
}

// The device is closed and the station destroyed while the camera, bus and recorder still exist.
// Left to the member order, the recorder would go before the station.
CBenchStation::~CBenchStation() {
  CParts& p = *m_parts;
  if (p.station) {
    p.station->Handler()->DEV_CloseDevice();
    p.station->ReleaseStation();
  }
  p.station.reset();
  // ReportStatus keeps a bare pointer, which would dangle once the recorder is destroyed with the
  // other parts.
  SetStatusTarget(nullptr);
  SetTransportSelection(0);
  ConfigIni().Clear();
  std::error_code ec;
  // The error code form keeps a file system error from leaving the destructor as an exception.
  if (!p.dir.empty()) std::filesystem::remove_all(p.dir, ec);
}

CBenchBurn CBenchStation::Burn() {
  CParts& p = *m_parts;
  CBenchBurn burn;
  // The controller has been counting since it was built, so the burn's share is a difference: 40
  // before and 1040 after make 1000.
  const uint64_t transfersBefore = p.controller->TransferCount();
  p.recorder->Start(p.flash);
  // If preparing fails, the download is not tried. Either failure returns the code alone, and the
  // other results keep their initial values.
  if (p.station->PrepareBurn(p.imagePath) != 0 || !p.station->RunDownload()) {
    burn.code = p.recorder->Code();
    return burn;
  }
  burn.pass = p.recorder->Passed();
  burn.code = p.recorder->Code();
  burn.cycleUs = p.recorder->CycleUs();
  burn.phaseUs = p.recorder->PhaseUs();
  burn.transfers = p.controller->TransferCount() - transfersBefore;
  return burn;
}

CSimController& CBenchStation::Camera() { return *m_parts->controller; }

bool CBenchStation::HoldsImage() const {
  ISimCodeStorage& storage = m_parts->controller->Storage();
  if (m_case.kind == SimStorageKind::kOtp) {
    // The cast holds because MakeStorage creates a CSimOtp for this kind.
    const auto& otp = static_cast<const CSimOtp&>(storage);
    const auto code = otp.BootBlock(CSimOtp::kCodeFlag);
    const auto config = otp.BootBlock(CSimOtp::kConfigFlag);
    // Both blocks must be present before their bytes are compared, each with its own section of
    // the image.
    return code && config && code->bytes == CutOtpSection(m_image, 0).bytes &&
           config->bytes == CutOtpSection(m_image, 1).bytes;
  }
  // A flash part ends as a chip erase and a full write leave it: 0xFF after the image.
  std::vector<uint8_t> expected = m_expected;
  // A 0xB000-byte image in a 128 KB part must leave the last 0x15000 bytes at 0xFF. For the other
  // kinds only the image's own length is compared.
  if (m_case.kind == SimStorageKind::kSpiFlash) expected.resize(storage.Size(), 0xFF);
  std::vector<uint8_t> bytes(expected.size());
  storage.Peek(0, bytes);
  return bytes == expected;
}

// Only flash needs the content from before the burn; for the other kinds the flash time stays 0
// and is not used.
uint64_t CBenchStation::LimitUs() const {
  uint64_t flashUs = 0;
  if (m_case.kind == SimStorageKind::kSpiFlash)
    flashUs =
        FlashFloorUs(m_storedBefore, m_expected, m_tagAddress, SimFlashPartFor(m_case.storageSize));
  return PhysicalLimitUs(m_case, m_storedBytes, DefaultSimLatencyModel(), flashUs,
                         m_reenumerations);
}
