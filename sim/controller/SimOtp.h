#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/controller/SimCodeStorage.h"

class CVirtualClock;

struct CSimOtpConfig {
  uint32_t programUsPerByte = 10;
  bool locked = false;  // the lock fuse is blown: the part refuses every program
};

// A 16 KB one-time-programmable code memory inside the controller. An unprogrammed byte reads
// 0x00 and programming can only set bits. After every program the controller checks each byte
// and keeps the addresses that do not read back as asked, which the host fetches as the
// failure list (count, then up to nine addresses, big-endian).
//
// The top of the part holds the two tables the boot code uses: the block records (five bytes
// each from 0x3F70: address, length, flag) and the correction entries (four bytes each from
// 0x3FC0: address, value, flag 0x5A when in use). The boot code takes the newest valid code
// record (flag 0x55) and configuration record (flag 0xAA), and reads their bytes with every
// in-use correction entry applied.
class CSimOtp final : public ISimCodeStorage {
 public:
  static constexpr uint32_t kSize = 0x4000;
  static constexpr uint16_t kLockRegister = 0xFD0C;
  static constexpr uint8_t kLockBit = 0x08;
  static constexpr size_t kFailureListSize = 19;
  static constexpr size_t kListedFailures = 9;
  static constexpr uint16_t kRecordTable = 0x3F70;
  static constexpr uint16_t kEntryTable = 0x3FC0;
  static constexpr size_t kRecords = 16;
  static constexpr size_t kEntries = 16;
  static constexpr uint8_t kCodeFlag = 0x55;
  static constexpr uint8_t kConfigFlag = 0xAA;
  static constexpr uint8_t kEntryInUse = 0x5A;

  using FailureList = std::array<uint8_t, kFailureListSize>;

  explicit CSimOtp(CVirtualClock* clock, CSimOtpConfig config = {});

  SimStorageKind Kind() const override { return SimStorageKind::kOtp; }
  uint32_t Size() const override { return kSize; }
  void Peek(uint32_t address, std::span<uint8_t> out) const override;
  // Test set-up: puts the bytes exactly (bits may also be cleared).
  void Poke(uint32_t address, std::span<const uint8_t> in) override;

  SimStorageResult Read(uint32_t address, std::span<uint8_t> out) const;
  // Programs the bytes in order. False when the power failed part-way (the bytes before that
  // point are programmed, the rest are not). The failure list then describes this program.
  bool Program(uint32_t address, std::span<const uint8_t> in);
  FailureList LastFailureList();

  bool Locked() const { return m_config.locked; }
  void SetLocked(bool locked) { m_config.locked = locked; }

  // --- Faults ---
  // A cell that keeps its value whatever is programmed into it.
  void SetFailingByte(uint32_t address) { m_failing.insert(address); }
  // The failure list fetched after the next `skipReports` true ones says this instead of the
  // truth (a controller answering garbage).
  void AnswerFailureList(FailureList list, uint32_t skipReports = 0);
  // The power fails once this many more bytes have been programmed.
  void LosePowerAfter(uint32_t bytes) { m_powerBudget = bytes; }
  uint32_t ProgramCount() const { return m_programs; }

  // --- What the boot code makes of the tables ---
  struct CBlock {
    uint16_t record = 0;  // index of its block record
    uint16_t address = 0;
    uint16_t length = 0;
    std::vector<uint8_t> bytes;  // with the corrections applied
  };
  // The newest valid record with this flag.
  std::optional<CBlock> BootBlock(uint8_t flag) const;
  std::vector<uint8_t> ReadCorrected(uint32_t address, uint32_t length) const;
  // A record is void when a correction entry's address (in use or not) lies inside it.
  bool RecordValid(size_t index) const;

 private:
  CVirtualClock* m_clock;
  CSimOtpConfig m_config;
  std::vector<uint8_t> m_cells;
  std::set<uint32_t> m_failing;
  std::vector<uint16_t> m_lastFailures;
  std::optional<FailureList> m_answer;
  uint32_t m_answerSkip = 0;
  std::optional<uint32_t> m_powerBudget;
  uint32_t m_programs = 0;
};
