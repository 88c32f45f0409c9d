/*
 * Turns the stream of posted status messages into one duration per phase, where every boundary
 * charges the virtual time since the previous one to the phase being left. Start has to run before
 * the first message, because it sets the time origin and clears the totals. Pass or fail closes
 * the last phase, and the results then stay fixed until the next Start.
 */
#include "bench/CycleTime.h"

#include "base/StatusCodes.h"
#include "sim/VirtualClock.h"

namespace {
constexpr uint64_t kBlankCheckDone = 35;
constexpr uint64_t kVerifyDone = 95;
}  // namespace

const char* BurnPhaseName(BurnPhase phase) {
  static const char* const kNames[kBurnPhaseCount] = {"ROM entry", "erase", "blank check", "write",
                                                      "verify",    "tag",   "restart"};
  return kNames[size_t(phase)];
}

void CCycleTimeRecorder::Start(bool flash) {
  m_flash = flash;
  m_startUs = m_phaseStartUs = m_clock.NowUs();
  m_phase = BurnPhase::kRomEntry;
  m_phaseUs = {};
  m_ended = m_passed = false;
  m_code = 0;
}

// Adds instead of assigning, so a phase entered twice keeps both stretches: verify entered at 100
// us and left at 250 us gains 150.
void CCycleTimeRecorder::Enter(BurnPhase phase) {
  const uint64_t now = m_clock.NowUs();
  m_phaseUs[size_t(m_phase)] += now - m_phaseStartUs;
  m_phaseStartUs = now;
  m_phase = phase;
}

void CCycleTimeRecorder::PostStatus(uint32_t message, uint64_t wParam, int64_t) {
  if (m_ended) return;
  switch (message) {
    case kMsgStatusText:
      switch (wParam) {
        case kErasing:
          Enter(BurnPhase::kErase);
          break;
        case kCheckEmpty:
          Enter(BurnPhase::kBlankCheck);
          break;
        case kDownload:
          Enter(BurnPhase::kWrite);
          break;
        case kVerify:
        case kRead:
          Enter(BurnPhase::kVerify);
          break;
        case kWriteTag:
          Enter(BurnPhase::kTag);
          break;
        case kResetToNewCode:
          Enter(BurnPhase::kRestart);
          break;
        default:
          break;
      }
      break;
    case kMsgProgress:
      if (!m_flash) break;
      // The phase test keeps the same progress value from moving the burn on when it is posted
      // during another step.
      if (m_phase == BurnPhase::kBlankCheck && wParam == kBlankCheckDone) Enter(BurnPhase::kWrite);
      if (m_phase == BurnPhase::kVerify && wParam == kVerifyDone) Enter(BurnPhase::kTag);
      break;
    case kMsgPass:
    case kMsgFail:
      // Entering the current phase again charges its open stretch, which would otherwise be
      // missing from the totals.
      Enter(m_phase);
      m_endUs = m_clock.NowUs();
      m_ended = true;
      m_passed = message == kMsgPass;
      m_code = uint32_t(wParam);
      break;
    default:
      break;
  }
}
