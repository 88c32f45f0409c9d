#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

class IStorageCommands;

// Bits of the station option word that the storage sequences read.
inline constexpr uint32_t kOptionRestartOnNewCode = 0x01;  // "ResetToCache"
inline constexpr uint32_t kOptionBlankCheck = 0x02;        // check the storage blank after erasing
inline constexpr uint32_t kOptionLargeTransfer = 0x08;     // 64-byte data blocks ("Lib Type")
inline constexpr uint32_t kOptionWriteVerifyTag = 0x10;    // without it nothing is written

// What a storage sequence needs of the memory handler that runs it: the open camera's
// commands, the station's settings and the handler's own steps. The handler (device/)
// implements it; the sequences keep no state of their own between calls.
class IMemoryFlowContext {
 public:
  virtual ~IMemoryFlowContext() = default;

  // The vendor commands of the open camera (after a restart, of the camera found again).
  virtual IStorageCommands& Commands() = 0;

  // The dialog's stop request; tested before every block and every attempt.
  virtual bool IsStopRequested() = 0;
  // The station option word as rebuilt for this operation.
  virtual uint32_t OptionWord() = 0;

  // `ResetDevice` kind 9: restart the camera from its boot code, which runs the code now in
  // storage, and take the camera found again. False when it did not come back or a stop was
  // requested (no restart is tried then).
  virtual bool RestartOnNewCode() = 0;
  // True when the device status shows the vendor code running (mode 1).
  virtual bool IsCacheMode() = 0;

  // Replaces the image record's read-back buffer by one of `size` bytes; nullopt when it
  // cannot be allocated.
  virtual std::optional<std::span<uint8_t>> ReplaceReadBackBuffer(size_t size) = 0;
  // The read-back buffer as it is now.
  virtual std::span<uint8_t> ReadBackBuffer() = 0;

  // IC INI "TagAddress" of the current controller: where the 2-byte flash tag lies.
  virtual uint32_t TagAddress() = 0;
  // IC INI "Ic Name" of the current controller (8-bit text as read).
  virtual std::string IcName() = 0;
  // The handler's GPIO flag ("GPIO"): which pin drives a VTX7364's EEPROM write protection.
  virtual bool GpioFlag() = 0;
  // The image record's configuration-at-start flag: set, the flash gets no tag.
  virtual bool ConfigAtStart() = 0;

  // Right before the tag write goes out: from here the unit may boot with the burn's serial
  // number, so it is recorded as used first. False when it could not be recorded: the tag is
  // not written and the update fails.
  virtual bool SerialUsedFromTagWrite() { return true; }
};
