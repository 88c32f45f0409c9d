/*
 * Declares the adapter that lets the storage sequences run against an interface instead of against
 * CDevFlow itself. MTP_Download creates one on the stack for a single download and hands it to the
 * sequence.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "memory/KvCamStorageCommands.h"
#include "memory/MemoryFlowContext.h"

class CDevFlow;

// What the storage sequences ask of the memory handler that runs them.
class CHandlerFlowContext final : public IMemoryFlowContext {
 public:
  explicit CHandlerFlowContext(CDevFlow& handler);

  IStorageCommands& Commands() override;
  bool IsStopRequested() override;
  uint32_t OptionWord() override;
  bool RestartOnNewCode() override;
  bool IsCacheMode() override;
  std::optional<std::span<uint8_t>> ReplaceReadBackBuffer(size_t size) override;
  std::span<uint8_t> ReadBackBuffer() override;
  uint32_t TagAddress() override;
  std::string IcName() override;
  bool GpioFlag() override;
  bool ConfigAtStart() override;
  bool SerialUsedFromTagWrite() override;

 private:
  // Held by reference and not owned: the handler must outlive this object.
  CDevFlow& m_handler;
  CKvCamStorageCommands m_commands;
};
