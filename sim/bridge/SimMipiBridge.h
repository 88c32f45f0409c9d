#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/controller/SimI2cTarget.h"
#include "sim/controller/SimSpiFlash.h"

// One command as the bridge took it from a mailbox.
struct CSimBridgeCommand {
  int mailbox = 1;  // 1 or 2
  std::vector<uint8_t> bytes;

  uint8_t Class() const { return bytes.empty() ? 0 : bytes[0]; }
  uint8_t Opcode() const { return bytes.size() < 2 ? 0 : bytes[1]; }
  // The 17-bit address of the SPI commands.
  uint32_t SpiAddress() const;
};

struct CSimMipiBridgeConfig {
  uint32_t flashSize = 0x20000;
  // Status reads a mailbox answers busy after taking a command.
  uint32_t busyPolls = 2;
  // Mode reads the 7309 answers 0 (booting) after a reset, before its new mode shows.
  uint32_t bootPolls = 2;
  // The high nibble of the mode register, which the host must mask off.
  uint8_t modeHighNibble = 0xA0;
  // The four 8-byte status blocks of the 7309.
  std::array<uint8_t, 32> statusBlocks = {0x73, 0x09, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
                                          0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                          0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                          0x30, 0x31, 0x32, 0x09, 0x34, 0x35, 0x36, 0x37};
};

// The MIPI bridge on the camera controller's I2C bus (slave 0x78) and the 7309 behind it:
// the bridge's mode register, two mailboxes each with a command register, two result
// registers and a status register (bit 0 busy, bit 1 error, the status value above), and
// the 7309 with its memory, image-sensor registers, SPI flash, boot modes and status blocks.
//
// Register addresses are taken without bit 15, which a long write uses to say that further
// pieces of the same command follow. A mailbox carries out its command once the last piece
// arrived and then answers busy for `busyPolls` status reads.
class CSimMipiBridge final : public ISimI2cTarget {
 public:
  static constexpr uint8_t kSlave = 0x78;
  static constexpr uint8_t kModeUpdateCode = 1;
  static constexpr uint8_t kModeNewCode = 2;
  // What the 7309's boot code looks for at flash address 0: the signature of the
  // configuration header its image begins with.
  static constexpr uint8_t kTag[2] = {0x55, 0xA5};

  explicit CSimMipiBridge(CSimMipiBridgeConfig config = {});

  bool ReadRegisters(uint16_t reg, std::span<uint8_t> out) override;
  bool WriteRegisters(uint16_t reg, std::span<const uint8_t> in) override;

  // --- State, for tests ---
  CSimSpiFlash& Flash() { return m_flash; }
  // The mode nibble: 1 the 7309 runs its update code, 2 the code in its flash, 0 booting.
  uint8_t Mode();
  void SetMode(uint8_t mode);
  bool StoredCodeIsValid();
  // Every command taken, in order.
  std::vector<CSimBridgeCommand> Commands();
  // Commands written to a mailbox while it was still busy with the previous one.
  uint32_t Overruns();
  uint16_t SensorRegister(uint16_t reg);
  void SetSensorRegister(uint16_t reg, uint16_t value);
  uint8_t Memory(uint16_t address);
  void SetMemory(uint16_t address, uint8_t value);
  uint32_t StatusReads(int mailbox);

  // --- Faults ---
  // The mailbox's status register reads this byte whatever happens (nullopt: as it is).
  void HoldStatus(int mailbox, std::optional<uint8_t> status);
  // Commands that match complete with the error bit and this status value.
  void FailCommands(std::function<bool(const CSimBridgeCommand&)> match, uint8_t statusValue = 3);
  // The mode register reads this byte whatever happens (nullopt: as it is).
  void HoldMode(std::optional<uint8_t> mode);

 private:
  struct CMailbox {
    uint16_t commandReg;
    uint16_t memResultReg;
    uint16_t resultReg;
    std::vector<uint8_t> pending;  // pieces of a command not yet complete
    std::vector<uint8_t> memResult;
    std::vector<uint8_t> result;
    uint8_t status = 0;
    uint32_t busyReads = 0;
    std::optional<uint8_t> held;
    uint32_t statusReads = 0;
    // The result stream being read in pieces.
    const std::vector<uint8_t>* stream = nullptr;
    uint16_t streamNextReg = 0;
    size_t streamOffset = 0;
  };

  uint8_t ReadStatus(CMailbox& m);
  uint8_t ReadMode();
  bool ReadResult(CMailbox& m, uint16_t reg, std::span<uint8_t> out);
  void Take(CMailbox& m, int number);
  // The status value the command ends with: 0 for success.
  uint8_t Execute(const CSimBridgeCommand& cmd, CMailbox& m);
  uint8_t ExecuteSpi(const std::vector<uint8_t>& b, CMailbox& m);
  uint8_t ExecuteSystem(const std::vector<uint8_t>& b, CMailbox& m);
  void Reboot(uint8_t target);
  bool Program(uint32_t address, std::span<const uint8_t> data);

  std::mutex m_mutex;
  CSimMipiBridgeConfig m_config;
  CSimSpiFlash m_flash;
  std::vector<uint8_t> m_memory;
  std::map<uint16_t, uint16_t> m_sensor;
  std::array<CMailbox, 2> m_mailboxes;
  uint8_t m_mode = kModeUpdateCode;
  uint8_t m_bootTarget = kModeUpdateCode;
  uint32_t m_bootReads = 0;
  std::optional<uint8_t> m_heldMode;
  std::vector<CSimBridgeCommand> m_log;
  uint32_t m_overruns = 0;
  std::vector<std::pair<std::function<bool(const CSimBridgeCommand&)>, uint8_t>> m_failures;
};
