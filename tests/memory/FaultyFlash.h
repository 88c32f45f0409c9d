#pragma once

#include <map>
#include <memory>

#include "sim/controller/SimSpiFlash.h"

// A flash part with hardware faults the model itself does not have: cells that keep one
// value whatever is programmed or erased, a WP# input stuck asserted (the board's pull wins
// over the controller's GPIO) and a write-in-progress bit that never clears.
class CFaultyFlash final : public ISimSpiFlash {
 public:
  explicit CFaultyFlash(CVirtualClock* clock, CSimSpiFlashConfig config = {})
      : m_flash(clock, config) {}

  CSimSpiFlash& Part() { return m_flash; }
  void SetStuckCell(uint32_t address, uint8_t value) { m_stuck[address] = value; }
  // The status register keeps reporting write-in-progress.
  void SetBusyStuck(bool stuck) { m_busyStuck = stuck; }
  void SetWriteProtectStuck(bool stuck) {
    m_wpStuck = stuck;
    if (stuck) m_flash.SetWriteProtectPin(true);
  }

  SimStorageKind Kind() const override { return m_flash.Kind(); }
  uint32_t Size() const override { return m_flash.Size(); }
  void Peek(uint32_t address, std::span<uint8_t> out) const override {
    m_flash.Peek(address, out);
    Overlay(address, out);
  }
  void Poke(uint32_t address, std::span<const uint8_t> in) override { m_flash.Poke(address, in); }
  void ReadId(std::span<uint8_t, 8> out) override { m_flash.ReadId(out); }
  SimStorageResult Read(uint32_t address, std::span<uint8_t> out) override {
    SimStorageResult r = m_flash.Read(address, out);
    if (r == SimStorageResult::kOk) Overlay(address, out);
    return r;
  }
  SimStorageResult Program(uint32_t address, std::span<const uint8_t> in) override {
    return m_flash.Program(address, in);
  }
  SimStorageResult EraseSector(uint32_t address) override { return m_flash.EraseSector(address); }
  SimStorageResult EraseChip() override { return m_flash.EraseChip(); }
  uint8_t ReadStatus() override {
    return uint8_t(m_flash.ReadStatus() | (m_busyStuck ? kSrWriteInProgress : 0));
  }
  SimStorageResult WriteStatus(uint8_t value) override { return m_flash.WriteStatus(value); }
  void SetWriteProtectPin(bool asserted) override {
    m_flash.SetWriteProtectPin(m_wpStuck || asserted);
  }
  uint64_t BusyRemainingUs() override { return m_flash.BusyRemainingUs(); }
  uint32_t PageSize() const override { return m_flash.PageSize(); }
  uint32_t SectorSize() const override { return m_flash.SectorSize(); }

 private:
  void Overlay(uint32_t address, std::span<uint8_t> out) const {
    for (auto [at, value] : m_stuck) {
      if (at >= address && at - address < out.size()) out[at - address] = value;
    }
  }

  CSimSpiFlash m_flash;
  std::map<uint32_t, uint8_t> m_stuck;
  bool m_wpStuck = false;
  bool m_busyStuck = false;
};
