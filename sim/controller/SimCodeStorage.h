#pragma once

#include <cstdint>
#include <span>

#include "sim/controller/SimControllerFamily.h"

enum class SimStorageResult {
  kOk,
  kOutOfRange,  // the address range lies outside the part
  kBusy,        // a program, erase or status write is still running
};

// The code storage wired to a controller. Each kind of part adds the operations its bus
// carries (ISimSpiFlash below; EEPROM, MTP and OTP models stand beside it).
class ISimCodeStorage {
 public:
  virtual ~ISimCodeStorage() = default;
  virtual SimStorageKind Kind() const = 0;
  virtual uint32_t Size() const = 0;
  // The stored bytes as they are, without timing, protection or faults: what the boot code
  // reads when it checks the tag, and what tests look at. Bytes beyond the part read 0xFF.
  virtual void Peek(uint32_t address, std::span<uint8_t> out) const = 0;
  // Puts bytes in place as if a programmer had written them before assembly (test set-up).
  virtual void Poke(uint32_t address, std::span<const uint8_t> in) = 0;
};

// A serial NOR flash behind the controller's SPI engine. Every operation is one instruction
// with its write enable; the part ignores an instruction the protection forbids, as real
// parts do, so the effect shows only when the data is read back.
class ISimSpiFlash : public ISimCodeStorage {
 public:
  // Status register bits.
  static constexpr uint8_t kSrWriteInProgress = 0x01;
  static constexpr uint8_t kSrWriteDisable = 0x80;  // with WP# asserted the register is locked

  virtual void ReadId(std::span<uint8_t, 8> out) = 0;
  virtual SimStorageResult Read(uint32_t address, std::span<uint8_t> out) = 0;
  // Page program: only clears bits; an address run past the end of the page wraps to its
  // start.
  virtual SimStorageResult Program(uint32_t address, std::span<const uint8_t> in) = 0;
  virtual SimStorageResult EraseSector(uint32_t address) = 0;
  virtual SimStorageResult EraseChip() = 0;
  virtual uint8_t ReadStatus() = 0;
  virtual SimStorageResult WriteStatus(uint8_t value) = 0;
  // The WP# input, driven by a controller GPIO; true = asserted (low).
  virtual void SetWriteProtectPin(bool asserted) = 0;
  // Microseconds until the running instruction ends; 0 when idle, UINT64_MAX when it never
  // will (a part stuck in write-in-progress).
  virtual uint64_t BusyRemainingUs() = 0;
  virtual uint32_t PageSize() const = 0;
  virtual uint32_t SectorSize() const = 0;
};
