#pragma once

#include <cstdint>

#include "platform/CommandLock.h"

// How long an operation waits for the command lock before it gives up.
inline constexpr uint32_t kCommandLockWaitMs = 10000;

// Holds the command lock for one operation's whole exchange (command, data phase, failure
// report). A lock abandoned by a dead process is owned and later released, but the
// operation in hand still fails: what that process left on the camera is unknown.
class CSyncOperate {
 public:
  // operation names the holder in trace lines ("CExtUnitBase::ReadMem"). A missing lock
  // counts as a failed wait.
  CSyncOperate(ICommandLock* lock, const char* operation, uint32_t timeoutMs = kCommandLockWaitMs);
  ~CSyncOperate();
  CSyncOperate(const CSyncOperate&) = delete;
  CSyncOperate& operator=(const CSyncOperate&) = delete;

  // False: the operation must fail without sending anything.
  bool Proceed() const { return m_proceed; }

 private:
  ICommandLock* m_lock;
  bool m_held = false;
  bool m_proceed = false;
};
