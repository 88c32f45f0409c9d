/*
 * Simulates a register-level I2C target that takes commands through two mailboxes and answers from
 * in-memory state and a simulated SPI flash. WriteRegisters gathers the pieces of a command in a
 * mailbox; once it is whole, Take executes it at once, leaves the answer in that mailbox's result
 * buffers and sets the status that shows after the busy reads run out. Busy and booting phases are
 * counted in register reads, not in time, so a host has to poll to get past them. ReadRegisters
 * and WriteRegisters take the one non-recursive mutex, and the private helpers run with it held.
 */
#include "sim/bridge/SimMipiBridge.h"

#include <algorithm>

#include "image/Crc32.h"

namespace {

constexpr uint16_t kAddressMask = 0x7FFF;  // bit 15: further pieces follow
constexpr uint16_t kModeReg = 0x000C;
constexpr uint16_t kStatusReg1 = 0x0200;
constexpr uint16_t kStatusReg2 = 0x0201;

constexpr uint8_t kBusy = 0x01;
constexpr uint8_t kError = 0x02;

// Status values, kept in bits 2 to 7.
constexpr uint8_t kErrLength = 1;
constexpr uint8_t kErrUnknownCommand = 2;
constexpr uint8_t kErrHardware = 3;
constexpr uint8_t kErrParameter = 5;

// Puts the status value above the busy and error bits: kErrHardware, 3, becomes 3 << 2 | 2 = 0x0E.
uint8_t ErrorStatus(uint8_t value) { return uint8_t(kError | value << 2); }

uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// The bytes a command takes in all, from its first bytes; 0 while too few have arrived.
size_t ExpectedLength(const std::vector<uint8_t>& b) {
  if (b.empty()) return 0;
  switch (b[0]) {
    case 0x80:
    case 0x84:
      return 4;
    case 0x81:
      // The second byte counts the data after a 4-byte header, so a count of 16 makes 20 bytes in
      // all.
      return b.size() < 2 ? 0 : 4 + size_t(b[1]);
    case 0x85:
      return 6;
    case 0x01:
      // The data length sits in bytes 6 and 7, so nothing can be said before eight bytes are in.
      // For opcode 0xC2 with 0x01, 0x00 there, the command takes 8 + 256 = 264 bytes.
      if (b.size() < 8) return 0;
      if (b[1] == 0xC2) return 8 + Be16(b, 6);
      if (b[1] == 0xC6) return 9;
      return 8;
    default:
      return 8;
  }
}

}  // namespace

uint32_t CSimBridgeCommand::SpiAddress() const {
  if (bytes.size() < 6) return 0;
  // Bit 16 comes from the lowest bit of byte 3: bytes 0x01, 0x23, 0x45 give 0x12345.
  return uint32_t(bytes[3] & 0x01) << 16 | uint32_t(bytes[4]) << 8 | bytes[5];
}

CSimMipiBridge::CSimMipiBridge(CSimMipiBridgeConfig config)
    : m_config(config),
      m_flash(nullptr,
              [&] {
                CSimSpiFlashConfig flash;
                flash.size = config.flashSize;
                return flash;
              }()),
      m_memory(0x10000, 0) {
  m_mailboxes[0].commandReg = 0x1D00;
  m_mailboxes[0].memResultReg = 0x1D04;
  m_mailboxes[0].resultReg = 0x1D08;
  m_mailboxes[1].commandReg = 0x1E08;
  m_mailboxes[1].memResultReg = 0x1E0C;
  m_mailboxes[1].resultReg = 0x1E10;
  // The 7309 identifies as 0xFF, 0xFF: no write-protect wiring of the USB families applies.
  m_memory[0xFE21] = 0xFF;
  m_memory[0xFE22] = 0xFF;
  // Powered up, the 7309 runs the code in its flash when it carries the tag.
  m_mode = StoredCodeIsValid() ? kModeNewCode : kModeUpdateCode;
}

// Takes no lock, because ExecuteSystem calls it with m_mutex already held.
bool CSimMipiBridge::StoredCodeIsValid() {
  uint8_t tag[2];
  m_flash.Peek(0, tag);
  return tag[0] == kTag[0] && tag[1] == kTag[1];
}

uint8_t CSimMipiBridge::ReadStatus(CMailbox& m) {
  ++m.statusReads;
  // A held status leaves busyReads alone, so the remaining busy reads are still to come once the
  // hold is lifted. The read is counted all the same.
  if (m.held) return *m.held;
  if (m.busyReads > 0) {
    --m.busyReads;
    return kBusy;
  }
  return m.status;
}

uint8_t CSimMipiBridge::ReadMode() {
  if (m_heldMode) return *m_heldMode;
  if (m_bootReads > 0) {
    --m_bootReads;
    // The read that ends the countdown still answers booting. With bootPolls at 2, two reads show
    // mode 0 and the third shows the new mode.
    if (m_bootReads == 0) m_mode = m_bootTarget;
    return m_config.modeHighNibble;
  }
  return uint8_t(m_config.modeHighNibble | m_mode);
}

// Reading at a result register starts that result from its first byte; reading at the register
// just after the previous piece goes on from there. After 4 bytes from 0x1D08, a read at 0x1D0C
// continues at offset 4.
bool CSimMipiBridge::ReadResult(CMailbox& m, uint16_t reg, std::span<uint8_t> out) {
  if (reg == m.memResultReg) {
    m.stream = &m.memResult;
    m.streamOffset = 0;
  } else if (reg == m.resultReg) {
    m.stream = &m.result;
    m.streamOffset = 0;
  } else if (!m.stream || reg != m.streamNextReg) {
    return false;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    size_t at = m.streamOffset + i;
    // Past the end of the result the host reads zeros, not a refusal.
    out[i] = at < m.stream->size() ? (*m.stream)[at] : 0;
  }
  m.streamOffset += out.size();
  m.streamNextReg = uint16_t(reg + out.size());
  return true;
}

bool CSimMipiBridge::ReadRegisters(uint16_t reg, std::span<uint8_t> out) {
  std::lock_guard lock(m_mutex);
  reg &= kAddressMask;
  if (reg == kModeReg && out.size() == 1) {
    out[0] = ReadMode();
    return true;
  }
  if (reg == kStatusReg1 || reg == kStatusReg2) {
    size_t first = reg == kStatusReg1 ? 0 : 1;
    // Both statuses can be read in one go from the first register, but a read must not run past
    // the second. Each byte counts as a status read of its own mailbox.
    if (first + out.size() > 2) return false;
    for (size_t i = 0; i < out.size(); ++i) out[i] = ReadStatus(m_mailboxes[first + i]);
    return true;
  }
  for (CMailbox& m : m_mailboxes) {
    if (reg == m.memResultReg || reg == m.resultReg || (m.stream && reg == m.streamNextReg))
      return ReadResult(m, reg, out);
  }
  return false;
}

bool CSimMipiBridge::WriteRegisters(uint16_t reg, std::span<const uint8_t> in) {
  std::lock_guard lock(m_mutex);
  const bool morePieces = (reg & ~kAddressMask) != 0;
  reg &= kAddressMask;
  CMailbox* target = nullptr;
  int number = 0;
  // A piece continuing a command comes first: mailbox 1's longest command runs up to just
  // below mailbox 2's command register.
  for (int i = 0; i < 2 && !target; ++i) {
    CMailbox& m = m_mailboxes[i];
    // The next piece must land right behind the bytes already gathered: after 64 bytes at 0x1D00
    // it is expected at 0x1D40.
    if (!m.pending.empty() && reg == m.commandReg + m.pending.size()) {
      target = &m;
      number = i + 1;
    }
  }
  for (int i = 0; i < 2 && !target; ++i) {
    if (reg == m_mailboxes[i].commandReg) {
      target = &m_mailboxes[i];
      number = i + 1;
      // A write to the command register itself starts over, dropping whatever an unfinished
      // command had left.
      target->pending.clear();
    }
  }
  if (!target) return false;
  target->pending.insert(target->pending.end(), in.begin(), in.end());
  const size_t expected = ExpectedLength(target->pending);
  // A single piece of exactly 64 bytes keeps bit 15 set: the command's own length ends it.
  if (!morePieces || (expected != 0 && target->pending.size() >= expected)) Take(*target, number);
  return true;
}

void CSimMipiBridge::Take(CMailbox& m, int number) {
  CSimBridgeCommand cmd{number, std::move(m.pending)};
  m.pending.clear();
  // A command sent before the busy reads were used up is only counted here; it is still carried
  // out.
  if (m.busyReads > 0 || m.held == kBusy) ++m_overruns;
  // Ends any piecewise read of the previous answer, so the host must begin again at a result
  // register.
  m.stream = nullptr;
  uint8_t value = Execute(cmd, m);
  // A matching command has already had its effect; only its reported status changes, and the last
  // match wins. The matcher runs under m_mutex, so it must not call the bridge's locking methods.
  for (auto& [match, failValue] : m_failures) {
    if (match(cmd)) value = failValue;
  }
  m.status = value == 0 ? 0 : ErrorStatus(value);
  m.busyReads = m_config.busyPolls;
  m_log.push_back(std::move(cmd));
}

uint8_t CSimMipiBridge::Execute(const CSimBridgeCommand& cmd, CMailbox& m) {
  const std::vector<uint8_t>& b = cmd.bytes;
  const size_t expected = ExpectedLength(b);
  // Everything below indexes the bytes without further checks and relies on this test.
  if (expected == 0 || b.size() < expected) return kErrLength;
  switch (b[0]) {
    case 0x80: {  // memory read
      const uint16_t address = Be16(b, 2);
      m.memResult.assign(b[1], 0);
      // The 16-bit cast wraps the address at the end of memory: 4 bytes from 0xFFFE come from
      // 0xFFFE, 0xFFFF, 0x0000 and 0x0001.
      for (size_t i = 0; i < b[1]; ++i) m.memResult[i] = m_memory[uint16_t(address + i)];
      return 0;
    }
    case 0x81: {  // memory write
      const uint16_t address = Be16(b, 2);
      for (size_t i = 0; i < b[1]; ++i) m_memory[uint16_t(address + i)] = b[4 + i];
      return 0;
    }
    case 0x84: {  // image-sensor register read
      // A register that was never written reads 0, since the map creates it on first use.
      const uint16_t value = m_sensor[Be16(b, 2)];
      m.memResult = {uint8_t(value >> 8), uint8_t(value)};
      return 0;
    }
    case 0x85:  // image-sensor register write
      m_sensor[Be16(b, 2)] = Be16(b, 4);
      return 0;
    case 0x01:
      return ExecuteSpi(b, m);
    default:
      return ExecuteSystem(b, m);
  }
}

// Splits the data at page boundaries so that no single flash program crosses one. With 256-byte
// pages, 40 bytes at 0xF0 go as 16 bytes, then 24 at 0x100. A failure stops the loop and leaves
// the earlier parts programmed.
bool CSimMipiBridge::Program(uint32_t address, std::span<const uint8_t> data) {
  const uint32_t page = m_flash.PageSize();
  while (!data.empty()) {
    const uint32_t room = page - address % page;
    const size_t n = std::min<size_t>(room, data.size());
    if (m_flash.Program(address, data.first(n)) != SimStorageResult::kOk) return false;
    address += uint32_t(n);
    data = data.subspan(n);
  }
  return true;
}

uint8_t CSimMipiBridge::ExecuteSpi(const std::vector<uint8_t>& b, CMailbox& m) {
  CSimBridgeCommand view{0, b};
  const uint32_t address = view.SpiAddress();
  const uint32_t length = Be16(b, 6);
  switch (b[1]) {
    case 0x82:  // read
      // The whole range must fit: with a flash of 0x20000 bytes, 0x20 bytes from 0x1FFF0 would end
      // at 0x20010 and are refused before anything is read.
      if (address + length > m_flash.Size()) return kErrParameter;
      m.result.assign(length, 0);
      return m_flash.Read(address, m.result) == SimStorageResult::kOk ? 0 : kErrHardware;
    case 0xC2:  // write section
      if (address + length > m_flash.Size()) return kErrParameter;
      return Program(address, std::span<const uint8_t>(b).subspan(8, length)) ? 0 : kErrHardware;
    case 0x8A: {  // CRC over up to 18 bits of length
      // The two low bits of byte 2 extend the 16-bit length: 2 there with a length of 0 covers
      // 0x20000 bytes.
      const uint32_t crcLength = uint32_t(b[2] & 0x03) << 16 | length;
      if (address + crcLength > m_flash.Size()) return kErrParameter;
      std::vector<uint8_t> bytes(crcLength);
      m_flash.Peek(address, bytes);
      const uint32_t crc = Crc32(bytes.data(), bytes.size(), 0);
      m.result = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
      return 0;
    }
    case 0x86:  // status register read
      m.result = {m_flash.ReadStatus()};
      return 0;
    case 0xC6:  // status register write
      return m_flash.WriteStatus(b[8]) == SimStorageResult::kOk ? 0 : kErrHardware;
    case 0x07:
      return m_flash.EraseChip() == SimStorageResult::kOk ? 0 : kErrHardware;
    case 0x08:
      return m_flash.EraseSector(address) == SimStorageResult::kOk ? 0 : kErrHardware;
    case 0x09:
      return Program(0, kTag) ? 0 : kErrHardware;
    default:
      return kErrUnknownCommand;
  }
}

uint8_t CSimMipiBridge::ExecuteSystem(const std::vector<uint8_t>& b, CMailbox& m) {
  const uint8_t cls = b[0], op = b[1];
  if (cls == 0x05 && op == 0x07) {
    Reboot(kModeUpdateCode);
    return 0;
  }
  if (cls == 0x05 && op == 0x08) {
    // The tag is checked when the reset command is carried out, not when the boot countdown ends.
    Reboot(StoredCodeIsValid() ? kModeNewCode : kModeUpdateCode);
    return 0;
  }
  if (cls == 0x05 && op == 0x84) {
    if (b[2] > 3) return kErrParameter;
    // Each block is 8 bytes, so index 2 copies bytes 16 to 23; the check above keeps the index
    // within the four blocks.
    m.result.assign(m_config.statusBlocks.begin() + b[2] * 8,
                    m_config.statusBlocks.begin() + b[2] * 8 + 8);
    return 0;
  }
  // The sensor-side queries answer a fixed pattern of the length asked for.
  auto pattern = [&](size_t length, uint8_t seed) {
    m.result.resize(length);
    for (size_t i = 0; i < length; ++i) m.result[i] = uint8_t(seed + i);
    return uint8_t(0);
  };
  if (cls == 0x05 && op == 0x86) return pattern(Be16(b, 6), uint8_t(0x40 + b[2]));
  if (cls == 0x20 && op == 0x81) return pattern(b[7], uint8_t(0x60 + b[2]));
  if (cls == 0x02 && op == 0x82) return pattern(b[7], 0xC0);
  if (cls == 0x02 && op == 0x83) return pattern(b[7], 0xA0);
  return kErrUnknownCommand;
}

void CSimMipiBridge::Reboot(uint8_t target) {
  m_bootTarget = target;
  // At least one booting read is needed, because ReadMode sets the new mode only as the countdown
  // reaches 0; with none, the mode would stay 0.
  m_bootReads = std::max<uint32_t>(m_config.bootPolls, 1);
  m_mode = 0;
}

uint8_t CSimMipiBridge::Mode() {
  std::lock_guard lock(m_mutex);
  // Looks at the mode without using up a boot read, unlike a read of the mode register.
  return m_bootReads > 0 ? 0 : m_mode;
}

void CSimMipiBridge::SetMode(uint8_t mode) {
  std::lock_guard lock(m_mutex);
  // Drops a boot still in progress, which would otherwise overwrite the mode set here.
  m_bootReads = 0;
  m_mode = mode;
}

std::vector<CSimBridgeCommand> CSimMipiBridge::Commands() {
  std::lock_guard lock(m_mutex);
  return m_log;
}

uint32_t CSimMipiBridge::Overruns() {
  std::lock_guard lock(m_mutex);
  return m_overruns;
}

uint16_t CSimMipiBridge::SensorRegister(uint16_t reg) {
  std::lock_guard lock(m_mutex);
  return m_sensor[reg];
}

void CSimMipiBridge::SetSensorRegister(uint16_t reg, uint16_t value) {
  std::lock_guard lock(m_mutex);
  m_sensor[reg] = value;
}

uint8_t CSimMipiBridge::Memory(uint16_t address) {
  std::lock_guard lock(m_mutex);
  return m_memory[address];
}

void CSimMipiBridge::SetMemory(uint16_t address, uint8_t value) {
  std::lock_guard lock(m_mutex);
  m_memory[address] = value;
}

uint32_t CSimMipiBridge::StatusReads(int mailbox) {
  std::lock_guard lock(m_mutex);
  // Mailboxes are numbered from 1 by callers and from 0 in the array.
  return m_mailboxes[mailbox - 1].statusReads;
}

void CSimMipiBridge::HoldStatus(int mailbox, std::optional<uint8_t> status) {
  std::lock_guard lock(m_mutex);
  m_mailboxes[mailbox - 1].held = status;
}

void CSimMipiBridge::FailCommands(std::function<bool(const CSimBridgeCommand&)> match,
                                  uint8_t statusValue) {
  std::lock_guard lock(m_mutex);
  m_failures.emplace_back(std::move(match), statusValue);
}

void CSimMipiBridge::HoldMode(std::optional<uint8_t> mode) {
  std::lock_guard lock(m_mutex);
  m_heldMode = mode;
}
