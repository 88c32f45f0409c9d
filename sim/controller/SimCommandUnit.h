#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/controller/SimVendorCommand.h"

// What runs the commands that arrive on the extension unit (the controller core).
class ISimCommandExecutor {
 public:
  virtual ~ISimCommandExecutor() = default;
  // Accepts a command before its data phase opens (kStsRetNoErr) or gives the status that
  // refuses it.
  virtual uint8_t CheckCommand(const CSimCommand& cmd) = 0;
  // Runs an accepted command: fills `data` with cmd.length bytes for a phase towards the
  // host; holds the cmd.length bytes received for a phase from the host.
  virtual uint8_t RunCommand(const CSimCommand& cmd, std::vector<uint8_t>& data) = 0;
};

// The command protocol on the extension unit's two controls: an 8-byte command block on the
// command control (SET_CUR), its data phase in blocks of the data control size on the data
// control, and the status block read back from the command control (GET_CUR). A refused
// request stalls and leaves its reason in the status block until the status-clear command.
//
// Status block: byte 0 the command status, 1 and 2 class and opcode of the last command,
// 4-5 the bytes still to move in the open data phase.
class CSimCommandUnit {
 public:
  CSimCommandUnit(ISimCommandExecutor& executor, uint16_t dataControlSize);

  // One UVC request on a control of the unit; false stalls it.
  bool Request(uint8_t request, uint8_t selector, uint8_t* data, uint16_t size);

  uint16_t DataControlSize() const { return m_dataControlSize; }
  void SetDataControlSize(uint16_t size) { m_dataControlSize = size; }
  uint8_t Status() const { return m_status; }
  bool PhaseOpen() const { return m_phase != SimDataPhase::kNone; }
  // The state after a controller reset.
  void Reset(uint16_t dataControlSize);

 private:
  uint16_t ControlSize(uint8_t selector) const;
  bool SetCommand(const uint8_t* block);
  bool GetData(uint8_t* data);
  bool SetData(const uint8_t* data);
  bool Fail(uint8_t status);
  void Finish(uint8_t status);

  ISimCommandExecutor& m_executor;
  uint16_t m_dataControlSize;
  uint8_t m_status = kStsCmd;
  CSimCommand m_command;
  SimDataPhase m_phase = SimDataPhase::kNone;
  std::vector<uint8_t> m_buffer;
  size_t m_position = 0;
};
