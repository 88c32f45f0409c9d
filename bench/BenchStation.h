#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/CycleTime.h"
#include "sim/controller/SimControllerFamily.h"
#include "sim/latency/SimLatencyModel.h"

// One storage kind and command path of the benchmark, with its three image sizes: the
// smallest image the controller takes, its typical one and the largest it takes.
struct CBenchCase {
  const char* storage;
  const char* path;
  const char* controller;  // its "Ic Name"
  SimStorageKind kind;
  uint8_t imageStorageKind;  // byte 0 of the configuration area; 0 leaves the flash default
  bool vendorRequests;       // the camera answers the first- and second-generation requests
  bool largeTransfer;        // "Lib Type" set: option bit 3, the large data control size
  bool cameraDriver;         // reached through the camera driver's controls ("Lib Type" 1)
  uint32_t storageSize;
  std::array<uint32_t, 3> sizes;
};

extern const std::vector<CBenchCase> kBenchCases;

// What the camera's storage holds when it reaches the station: nothing (a factory camera), an
// older image of its controller (other code, another serial number), or this image with
// another serial number (a unit burned again). An OTP camera can only come blank.
enum class BenchStart { kBlank, kOlderImage, kOtherSerial };
const char* BenchStartName(BenchStart start);
// The starting states that apply to a case: another serial number only where one goes in.
std::vector<BenchStart> BenchStartsOf(const CBenchCase& c);

struct CBenchBurn {
  bool pass = false;
  uint32_t code = 0;
  uint64_t cycleUs = 0;
  std::array<uint64_t, kBurnPhaseCount> phaseUs{};
  uint64_t transfers = 0;  // control transfers the camera saw from Start to PASS
};

// The least time the hardware of the model needs to store `bytes`: erase and program the
// storage, move the bytes there and back once in the carrier's largest payloads, and two
// re-enumerations (into the ROM code and back onto the new code; a camera that arrives in its
// ROM code needs only the second). For a flash the erase and program time are `flashUs`.
uint64_t PhysicalLimitUs(const CBenchCase& c, uint32_t bytes, const CSimLatencyModel& model,
                         uint64_t flashUs = 0, uint32_t reenumerations = 2);

// The erase and program time a flash part needs to go from `stored` (the whole part) to the
// image `expected` followed by 0xFF: the 4 KB sectors holding a byte that programming cannot
// turn into the image's, and the 256-byte pages of the image that are not all 0xFF and do not
// hold their bytes already (every such page of an erased sector). The image's tag bytes count
// as 0xFF: an old tag goes before anything changes and only an erase brings them back.
uint64_t FlashFloorUs(std::span<const uint8_t> stored, std::span<const uint8_t> expected,
                      uint32_t tagAddress, const CSimFlashPart& part);

// A station with one camera of the case, holding an older image of the controller and
// running it, and the image to burn beside it; everything on the virtual clock.
class CBenchStation {
 public:
  CBenchStation(const CBenchCase& c, uint32_t imageSize, BenchStart start = BenchStart::kOlderImage,
                const CSimLatencyModel& model = DefaultSimLatencyModel(),
                uint16_t maxDataControlSize = kMaxDataControlSize);
  ~CBenchStation();
  CBenchStation(const CBenchStation&) = delete;
  CBenchStation& operator=(const CBenchStation&) = delete;

  // Start as the dialog presses it and the burn the worker runs, to PASS or FAIL.
  CBenchBurn Burn();
  // Whether the camera's storage now holds what the burn had to leave there: the image with
  // the serial number where one goes in, 0xFF to the end of a flash part, the image's two
  // sections for an OTP.
  bool HoldsImage() const;
  // The bytes the burn stores (an OTP's two sections; else the image) and their limit.
  uint32_t StoredBytes() const { return m_storedBytes; }
  uint64_t LimitUs() const;
  CSimController& Camera();

 private:
  struct CParts;
  std::unique_ptr<CParts> m_parts;
  const CBenchCase& m_case;
  std::vector<uint8_t> m_image;
  std::vector<uint8_t> m_expected;
  std::vector<uint8_t> m_storedBefore;  // the whole part as the camera arrives
  uint32_t m_tagAddress = 0;
  uint32_t m_reenumerations = 2;
  uint32_t m_storedBytes = 0;
};
