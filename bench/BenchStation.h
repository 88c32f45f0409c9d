#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

struct CBenchBurn {
  bool pass = false;
  uint32_t code = 0;
  uint64_t cycleUs = 0;
  std::array<uint64_t, kBurnPhaseCount> phaseUs{};
  uint64_t transfers = 0;  // control transfers the camera saw from Start to PASS
};

// The least time the hardware of the model needs to store `bytes`: erase and program the
// storage, move the bytes there and back once in the carrier's largest payloads, and two
// re-enumerations (into the ROM code and back onto the new code).
uint64_t PhysicalLimitUs(const CBenchCase& c, uint32_t bytes, const CSimLatencyModel& model);

// A station with one camera of the case, holding an older image of the controller and
// running it, and the image to burn beside it; everything on the virtual clock.
class CBenchStation {
 public:
  CBenchStation(const CBenchCase& c, uint32_t imageSize,
                const CSimLatencyModel& model = DefaultSimLatencyModel(),
                uint16_t maxDataControlSize = kMaxDataControlSize);
  ~CBenchStation();
  CBenchStation(const CBenchStation&) = delete;
  CBenchStation& operator=(const CBenchStation&) = delete;

  // Start as the dialog presses it and the burn the worker runs, to PASS or FAIL.
  CBenchBurn Burn();
  // Whether the camera's storage now holds what the burn had to leave there: the image with
  // the serial number where one goes in, the image's two sections for an OTP.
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
  uint32_t m_storedBytes = 0;
};
