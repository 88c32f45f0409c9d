/*
 * Turns UVC requests on the two extension unit controls into commands for an executor, one at a
 * time. A command with data for the host runs at once and its result is then read in blocks, while
 * one with data from the host runs when its last byte has arrived. The buffer and position carry
 * the open phase from one request to the next. No lock is taken here, so the caller must serialise
 * requests.
 */
#include "sim/controller/SimCommandUnit.h"

#include <algorithm>
#include <cstring>

#include "platform/ExtensionUnitControl.h"

namespace {
constexpr uint8_t kUvcGetMin = 0x82;
constexpr uint8_t kUvcGetMax = 0x83;
constexpr uint8_t kUvcGetRes = 0x84;
constexpr uint8_t kUvcGetInfo = 0x86;
constexpr uint8_t kUvcGetDef = 0x87;
}  // namespace

CSimCommandUnit::CSimCommandUnit(ISimCommandExecutor& executor, uint16_t dataControlSize)
    : m_executor(executor), m_dataControlSize(dataControlSize) {}

void CSimCommandUnit::Reset(uint16_t dataControlSize) {
  m_dataControlSize = dataControlSize;
  m_status = kStsCmd;
  m_command = {};
  m_phase = SimDataPhase::kNone;
  m_buffer.clear();
  m_position = 0;
}

uint16_t CSimCommandUnit::ControlSize(uint8_t selector) const {
  return selector == kSelectorCommand ? kCommandControlSize : m_dataControlSize;
}

bool CSimCommandUnit::Request(uint8_t request, uint8_t selector, uint8_t* data, uint16_t size) {
  if (selector != kSelectorCommand && selector != kSelectorData) return false;
  uint16_t controlSize = ControlSize(selector);
  switch (request) {
    case kUvcGetLen:
      if (size != 2) return false;
      data[0] = uint8_t(controlSize);
      data[1] = uint8_t(controlSize >> 8);
      return true;
    case kUvcGetInfo:
      if (size != 1) return false;
      data[0] = 0x03;  // supports GET and SET
      return true;
    case kUvcGetMin:
    case kUvcGetMax:
    case kUvcGetRes:
    case kUvcGetDef:
      if (size != controlSize) return false;
      std::memset(data, 0, size);
      return true;
    case kUvcGetCur:
    case kUvcSetCur:
      // A request whose size is not the control's is refused before it reaches the protocol.
      if (size != controlSize) return false;
      break;
    default:
      return false;
  }
  if (selector == kSelectorCommand) {
    if (request == kUvcSetCur) return SetCommand(data);
    std::memset(data, 0, kCommandControlSize);
    data[0] = m_status;
    data[1] = m_command.cls;
    data[2] = m_command.opcode;
    size_t left = 0;
    if (m_phase == SimDataPhase::kIn) left = m_buffer.size() - m_position;
    // The buffer grows as blocks arrive, so a 20-byte write shows 12 bytes left after its first
    // 8-byte block.
    if (m_phase == SimDataPhase::kOut) left = m_command.length - m_buffer.size();
    data[4] = uint8_t(left);
    data[5] = uint8_t(left >> 8);
    return true;
  }
  return request == kUvcGetCur ? GetData(data) : SetData(data);
}

// Changes only the status, whereas Finish also closes the data phase and drops its buffer.
bool CSimCommandUnit::Fail(uint8_t status) {
  m_status = status;
  return false;
}

void CSimCommandUnit::Finish(uint8_t status) {
  m_phase = SimDataPhase::kNone;
  m_buffer.clear();
  m_position = 0;
  m_status = status;
}

bool CSimCommandUnit::SetCommand(const uint8_t* block) {
  CSimCommand cmd = CSimCommand::Decode(std::span<const uint8_t, 8>(block, 8));
  // Tested before the open-phase check, so the host can always abandon a phase; a partly received
  // command is dropped without running.
  if (cmd.cls == kClassStatusClear) {
    Finish(kStsCmd);
    m_command = cmd;
    return true;
  }
  // The open phase stays open: the host may still finish it, or clear the status.
  if (m_phase != SimDataPhase::kNone) return Fail(kStsNotFinish);
  m_command = cmd;
  uint8_t status = m_executor.CheckCommand(cmd);
  // The command is already stored at this point, so the status block names the one that was
  // refused.
  if (status != kStsRetNoErr) return Fail(status);
  SimDataPhase phase = cmd.Phase();
  m_buffer.clear();
  m_position = 0;
  if (phase == SimDataPhase::kIn) {
    m_buffer.resize(cmd.length);
    status = m_executor.RunCommand(cmd, m_buffer);
    if (status != kStsRetNoErr) {
      Finish(status);
      return false;
    }
  } else if (phase == SimDataPhase::kNone || cmd.length == 0) {
    status = m_executor.RunCommand(cmd, m_buffer);
    Finish(status);
    return status == kStsRetNoErr;
  }
  // Only an empty phase towards the host gets here. Its command has already run, so there is no
  // phase to open.
  if (cmd.length == 0) {
    Finish(kStsRetNoErr);
    return true;
  }
  if (phase == SimDataPhase::kOut) m_buffer.reserve(cmd.length);
  m_phase = phase;
  m_status = phase == SimDataPhase::kIn ? kStsDataIn : kStsDataOut;
  return true;
}

bool CSimCommandUnit::GetData(uint8_t* data) {
  if (m_phase != SimDataPhase::kIn) return Fail(kStsErrDir);
  // The last block may be short: 20 bytes through an 8-byte control go out as 8, 8 and 4, with the
  // rest of the last block zero.
  size_t n = std::min<size_t>(m_dataControlSize, m_buffer.size() - m_position);
  std::memset(data, 0, m_dataControlSize);
  std::memcpy(data, m_buffer.data() + m_position, n);
  m_position += n;
  if (m_position == m_buffer.size()) Finish(kStsRetNoErr);
  return true;
}

bool CSimCommandUnit::SetData(const uint8_t* data) {
  if (m_phase != SimDataPhase::kOut) return Fail(kStsErrDir);
  // Bytes of the last block beyond the command's length are padding and are not stored, so the
  // executor gets exactly the announced length.
  size_t n = std::min<size_t>(m_dataControlSize, m_command.length - m_buffer.size());
  m_buffer.insert(m_buffer.end(), data, data + n);
  if (m_buffer.size() < m_command.length) return true;
  uint8_t status = m_executor.RunCommand(m_command, m_buffer);
  Finish(status);
  return status == kStsRetNoErr;
}
