#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/StatusOutput.h"

class CVirtualClock;

// The steps of a burn as the station's captions and progress mark them.
enum class BurnPhase { kRomEntry, kErase, kBlankCheck, kWrite, kVerify, kTag, kRestart, kCount };
inline constexpr size_t kBurnPhaseCount = size_t(BurnPhase::kCount);
const char* BurnPhaseName(BurnPhase phase);

// Splits a burn's time on the virtual clock by phase, from what the memory handler posts to
// the dialog. The flash sequence posts no caption for its write and its tag: they begin
// where the blank check's and the verify's progress reach their end (35 and 95).
class CCycleTimeRecorder final : public IStatusTarget {
 public:
  explicit CCycleTimeRecorder(CVirtualClock& clock) : m_clock(clock) {}

  // flash: the burn is a flash sequence, whose write and tag have no caption of their own.
  void Start(bool flash);
  void PostStatus(uint32_t message, uint64_t wParam, int64_t lParam) override;

  bool Ended() const { return m_ended; }
  bool Passed() const { return m_passed; }
  uint32_t Code() const { return m_code; }
  uint64_t CycleUs() const { return m_endUs - m_startUs; }
  const std::array<uint64_t, kBurnPhaseCount>& PhaseUs() const { return m_phaseUs; }

 private:
  void Enter(BurnPhase phase);

  CVirtualClock& m_clock;
  bool m_flash = false;
  BurnPhase m_phase = BurnPhase::kRomEntry;
  uint64_t m_startUs = 0;
  uint64_t m_phaseStartUs = 0;
  uint64_t m_endUs = 0;
  bool m_ended = false;
  bool m_passed = false;
  uint32_t m_code = 0;
  std::array<uint64_t, kBurnPhaseCount> m_phaseUs{};
};
