#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

class CSimController;
class CSimSpiFlash;

// The faults a burn can meet on a simulated camera, each at a point of the burn drawn from
// the seed.
enum class SimFaultKind {
  kTransferFails,     // one control transfer fails
  kNotReady,          // a few transfers answer ERROR_NOT_READY
  kReadFlip,          // a storage read returns one bit flipped
  kWriteLie,          // a storage write reports success without taking
  kPartialWrite,      // a storage write takes only its first half
  kStuckBusy,         // the flash's write-in-progress never clears from some point on
  kEraseIgnored,      // an erase reports success and erases nothing
  kOtpNotProgrammed,  // OTP bytes that keep their value whatever is programmed
  kPowerLoss,         // the camera loses power (leaves the bus) at a chosen transfer
  kReturnsLate,       // after a reset the camera comes back only after some seconds
  kNeverReturns,      // the camera leaves the bus at its reset and stays away
  // The power fails part-way through a storage write, after some of its bytes (on an OTP some
  // bits of the next byte) have reached the storage; the camera comes back after a while
  // booting from what it stores.
  kPowerLossInWrite,
  // The same cut, but the camera is unplugged and stays away for the rest of the burn.
  kUnplugInWrite,
  kCount,
};

inline constexpr size_t kSimFaultKinds = size_t(SimFaultKind::kCount);
const char* SimFaultKindName(SimFaultKind kind);

// How likely each kind is armed on a burn.
struct CSimFaultRates {
  std::array<double, kSimFaultKinds> probability{};
  // Every kind with the same probability.
  static CSimFaultRates Uniform(double p);
};

// A seeded fault injector in the spirit of a flash programmer's fault test device: from a
// seed and the rates it arms, reproducibly, a set of faults on one camera, and counts those
// that fired. `transfers` is about how many control transfers a clean burn of that camera
// makes, so that the chosen points spread over the whole burn.
class CSimFaultInjector {
 public:
  CSimFaultInjector(uint64_t seed, const CSimFaultRates& rates, uint32_t transfers);
  CSimFaultInjector(const CSimFaultInjector&) = delete;
  CSimFaultInjector& operator=(const CSimFaultInjector&) = delete;

  // About how many storage writes a clean burn of that camera makes, so that a power cut in a
  // write falls on one of them (CSimController::StorageWriteCount). By default a quarter of
  // the transfers. Set before Arm.
  void SetStorageWrites(uint32_t writes) { m_storageWrites = writes ? writes : 1; }
  // Arms the drawn faults on the camera; the injector must outlive the burn.
  void Arm(CSimController& camera);
  // The flash whose write-in-progress sticks, when it is not the camera's own (the 7309's
  // behind a MIPI bridge). Set before Arm.
  void SetStuckFlash(CSimSpiFlash* flash) { m_stuckFlash = flash; }

  // Which kinds were armed, and how often each fired.
  const std::array<bool, kSimFaultKinds>& Armed() const { return m_armed; }
  const std::array<uint32_t, kSimFaultKinds>& Fired() const { return m_fired; }
  uint32_t FiredTotal() const;
  // "write-lie@412 power-loss@3001": what was armed and where, for the report of a failing
  // seed. A power cut in a write adds, once it fired, how many of the write's bytes reached
  // the storage: "power-loss-in-write@7 cut 37/4096".
  const std::string& Plan() const { return m_plan; }

 private:
  uint32_t Point();
  void Note(SimFaultKind kind, uint32_t point);

  std::mt19937_64 m_random;
  CSimFaultRates m_rates;
  uint32_t m_transfers;
  uint32_t m_storageWrites;
  CSimSpiFlash* m_stuckFlash = nullptr;
  std::array<bool, kSimFaultKinds> m_armed{};
  std::array<uint32_t, kSimFaultKinds> m_fired{};
  std::string m_plan;
};
