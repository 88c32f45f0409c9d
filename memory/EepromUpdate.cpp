/*
 * Writes a firmware image to an I2C EEPROM so that the signature byte is the last thing to become
 * valid: protection off, old tag gone, data written with the tag held back, read back, compared,
 * tag sent, protection on, then an optional restart and a last check. The 16-bit update hands its
 * steps to RunSerialUpdate, while the 8-bit one posts its own failures. Both go through
 * WriteVerifyTag and CheckTagTook, and a TagState passed by reference carries how far the tag got.
 * Block transfers share the page size taken once at construction.
 */
#include "memory/EepromUpdate.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/BlockTransfer.h"
#include "memory/ControllerKey.h"
#include "memory/HeldBackTag.h"
#include "memory/MemoryFlowContext.h"
#include "memory/StorageCommands.h"
#include "memory/StorageSteps.h"
#include "memory/StoredTag.h"
#include "memory/WriteProtectGpio.h"

namespace {

// The VTX7364 drives the EEPROM's WP from this register: bits 0/1 enable the output of the
// two pins a board may use, bits 2/3 are their levels.
constexpr uint16_t kGpio7364 = kGpioAlt;

constexpr uint32_t kTagAddress = 1;  // the signature byte of the configuration header
constexpr uint8_t kTagValue[] = {0xA5};
constexpr std::span<const uint8_t> kTag(kTagValue);

// The result is a pointer to member, so that the stored-tag helpers serve both EEPROM variants
// with the same code.
CBlockRead TagRead(bool sixteenBit) {
  return sixteenBit ? &IStorageCommands::I2C_EEP16_Read : &IStorageCommands::I2C_EEP8_Read;
}

// A read-modify-write of one register, which keeps the bits of the other pin. With gpioFlag set
// and 0x08 in the register, lifting the protection clears level bit 3 and sets enable bit 1,
// giving 0x02; protecting again clears the enable bit and gives 0x00.
bool ToggleWriteProtect7364(IStorageCommands& c, bool gpioFlag, bool protect) {
  uint8_t r = 0;
  if (!ReadRegister(c, kGpio7364, r)) return false;
  uint8_t enable = gpioFlag ? 0x02 : 0x01;
  uint8_t level = gpioFlag ? 0x08 : 0x04;
  if (protect) {
    r &= uint8_t(~enable);  // undriven: the pull-up protects
  } else {
    // Level and enable go out in the same register write, so the pin is not driven at its old
    // level in between.
    r &= uint8_t(~level);
    r |= enable;  // driven low: writes allowed
  }
  return WriteRegister(c, kGpio7364, r);
}

// The four registers are read before the first one is written, so a failed read leaves the pins as
// they were. The writes stop at the first failure, with the earlier registers already changed.
bool ToggleWriteProtect(IStorageCommands& c, bool protect) {
  uint8_t enable0, level0, enable1, level1;
  if (!ReadRegister(c, kGpioEnable0, enable0) || !ReadRegister(c, kGpioLevel0, level0) ||
      !ReadRegister(c, kGpioEnable1, enable1) || !ReadRegister(c, kGpioLevel1, level1)) {
    return false;
  }
  if (protect) {
    enable0 &= uint8_t(~0x20);
    level0 |= 0x01;
    enable1 &= uint8_t(~0x02);
    level1 |= 0x01;
  } else {
    enable0 |= 0x20;
    level0 &= uint8_t(~0x20);
    enable1 |= 0x02;
    level1 &= uint8_t(~0x02);
  }
  return WriteRegister(c, kGpioEnable0, enable0) && WriteRegister(c, kGpioLevel0, level0) &&
         WriteRegister(c, kGpioEnable1, enable1) && WriteRegister(c, kGpioLevel1, level1);
}

}  // namespace

CMpFlow_Eeprom::CMpFlow_Eeprom(IMemoryFlowContext& flow)
    : m_flow(flow), m_blockSize(ConfiguredPageSize()) {}

uint32_t CMpFlow_Eeprom::ConfiguredPageSize() {
  const int32_t size = ConfigInt("EEPROM Page Size", int32_t(kDefaultPageSize));
  // The lower bound is tested before the cast, so a negative setting does not reach
  // has_single_bit. 32 passes; 24 is in range but has two bits set and falls back to 8. A power of
  // two no larger than the part's page divides that page, which keeps each block inside one.
  if (size >= 8 && size <= 256 && std::has_single_bit(uint32_t(size))) return uint32_t(size);
  DebugTrace("EEPROM Page Size %d is not a power of two from 8 to 256: 8 is used\n", size);
  return kDefaultPageSize;
}

bool CMpFlow_Eeprom::Fill(uint32_t size, CBlockWrite write) {
  IStorageCommands& c = m_flow.Commands();
  const std::vector<uint8_t> erased(m_blockSize, 0xFF);
  // The erase writes 0xFF from address 0 up, under the tag at address 1: the tag goes first.
  // Then each attempt writes every block, one page write each.
  return UntagStoredCode(m_flow, kTagAddress, uint32_t(kTag.size()), write) &&
         RetryStep(m_flow, kEraseAttempts, kEraseRetryGapMs, [&] {
           for (uint32_t at = 0; at < size; at += m_blockSize) {
             // The last block is cut to what remains: a size of 20 with 8-byte pages goes out as
             // 8, 8 and 4 bytes.
             const uint32_t n = std::min(m_blockSize, size - at);
             // One failed block ends the attempt, and the next attempt starts again at address 0.
             if (!(c.*write)(at, std::span(erased).first(n))) return false;
           }
           return true;
         });
}

// The IC name chooses between the single register of the VTX7364 and the four-register
// arrangement; GpioFlag matters to the first alone, where it picks the pin.
bool CMpFlow_Eeprom::EepromWriteProtectOff() {
  CTraceScope trace("CMpFlow_Eeprom::EepromWriteProtectOff");
  IStorageCommands& c = m_flow.Commands();
  if (m_flow.IcName() == "VTX7364") return ToggleWriteProtect7364(c, m_flow.GpioFlag(), false);
  return ToggleWriteProtect(c, false);
}

// Has to take the same branch as EepromWriteProtectOff, or the pin driven there stays driven. Both
// calls ask for IcName and GpioFlag afresh, so neither may change between them.
bool CMpFlow_Eeprom::EepromWriteProtectOn() {
  CTraceScope trace("CMpFlow_Eeprom::EepromWriteProtectOn");
  IStorageCommands& c = m_flow.Commands();
  if (m_flow.IcName() == "VTX7364") return ToggleWriteProtect7364(c, m_flow.GpioFlag(), true);
  return ToggleWriteProtect(c, true);
}

bool CMpFlow_Eeprom::Eeprom16Write(uint32_t address, std::span<const uint8_t> data) {
  CTraceScope trace("CMpFlow_Eeprom::Eeprom16Write");
  return WriteStorageBlocks(m_flow, m_blockSize, address, data, &IStorageCommands::I2C_EEP16_Write);
}

bool CMpFlow_Eeprom::Eeprom16Read(std::span<uint8_t> buffer, uint32_t caption) {
  CTraceScope trace("CMpFlow_Eeprom::Eeprom16Read");
  return ReadStorageBlocks(m_flow, m_blockSize, buffer, caption, &IStorageCommands::I2C_EEP16_Read);
}

bool CMpFlow_Eeprom::Eeprom16Erase(uint32_t size) {
  CTraceScope trace("CMpFlow_Eeprom::Eeprom16Erase");
  const bool ok = Fill(size, &IStorageCommands::I2C_EEP16_Write);
  // Posted after a failed fill too: success shows in the return value, not in the progress.
  ReportStatus(kMsgProgress, 30, 0);
  return ok;
}

bool CMpFlow_Eeprom::Eeprom8Write(uint32_t address, std::span<const uint8_t> data) {
  CTraceScope trace("CMpFlow_Eeprom::Eeprom8Write");
  return WriteStorageBlocks(m_flow, m_blockSize, address, data, &IStorageCommands::I2C_EEP8_Write);
}

bool CMpFlow_Eeprom::Eeprom8Read(std::span<uint8_t> buffer, uint32_t caption) {
  CTraceScope trace("CMpFlow_Eeprom::Eeprom8Read");
  return ReadStorageBlocks(m_flow, m_blockSize, buffer, caption, &IStorageCommands::I2C_EEP8_Read);
}

bool CMpFlow_Eeprom::Eeprom8Erase(uint32_t size) {
  CTraceScope trace("CMpFlow_Eeprom::Eeprom8Erase");
  // The erase command would send all of `size` as one write, which a part wraps within its
  // first page: the same 0xFF bytes go out in blocks of a page instead.
  const bool ok = Fill(size, &IStorageCommands::I2C_EEP8_Write);
  ReportStatus(kMsgProgress, 30, 0);
  return ok;
}

bool CMpFlow_Eeprom::Eeprom8BlankCheck() {
  CTraceScope trace("CMpFlow_Eeprom::Eeprom8BlankCheck");
  // An empty result, where the head could not be judged, counts as not blank, so the update stops
  // instead of writing on.
  return StorageHeadIsBlank(m_flow, m_blockSize, &IStorageCommands::I2C_EEP8_Read).value_or(false);
}

bool CMpFlow_Eeprom::Eeprom8WriteTag() {
  CTraceScope trace("CMpFlow_Eeprom::Eeprom8WriteTag");
  return m_flow.Commands().I2C_EEP8_WriteTag();
}

// The caller must have taken the old tag away and must pass a read-back span at least as long as
// the image, since the compare runs over the image's length.
uint32_t CMpFlow_Eeprom::WriteVerifyTag(const CTraceContext& trace, std::span<uint8_t> image,
                                        std::span<uint8_t> readBack, bool sixteenBit,
                                        TagState& tag) {
  auto fail = [&](const char* text, uint32_t status) {
    TraceFailure(trace, text);
    return status;
  };
  // Taken out before the first write and still out during the compare, so the read-back is checked
  // against the same altered image that was sent.
  CHeldBackTag<1> signature(image, kTagAddress);
  bool written = sixteenBit ? Eeprom16Write(0, image) : Eeprom8Write(0, image);
  if (!written) return fail("Write I2CEEP Fail", kUpdateEEPROMDataFail);
  bool read = sixteenBit ? Eeprom16Read(readBack, kVerify) : Eeprom8Read(readBack, kRead);
  if (!read) return fail("Read I2CEEP Fail", kReadEERPOMFail);
  if (!std::equal(image.begin(), image.end(), readBack.begin())) {
    return fail("Check I2CEEP Fail", kCompareDataFail);
  }
  ReportStatus(kMsgStatusText, kWriteTag, 0);
  // Has to succeed before the tag goes out: from the tag write on, the EEPROM may count as a
  // finished unit with its serial number.
  if (!m_flow.SerialUsedFromTagWrite()) return fail("Serial Not Recorded", kWriteTagFail);
  // Set before the command, because from this point the tag may be in the EEPROM whatever the
  // command returns.
  tag = TagState::kSent;
  bool tagged = sixteenBit ? m_flow.Commands().I2C_EEP16_WriteTag() : Eeprom8WriteTag();
  if (!tagged) {
    // A write that reports failure may still have reached the EEPROM.
    tag = TagStateInStorage(m_flow, kTagAddress, kTag, TagRead(sixteenBit));
    return fail("Write I2CEEP Tag Fail", kWriteTagFail);
  }
  return 0;
}

// With the restart option, cache mode is the proof that the new code runs, and the tag is read
// merely to refine `tag` for a failure. Without it, the stored byte itself is the proof.
uint32_t CMpFlow_Eeprom::CheckTagTook(const CTraceContext& trace, bool sixteenBit, TagState& tag) {
  if (m_flow.OptionWord() & kOptionRestartOnNewCode) {
    if (m_flow.IsCacheMode()) return 0;
    // The boot code may have found no tag; an EEPROM that holds it is still a unit with this
    // image.
    tag = TagStateInStorage(m_flow, kTagAddress, kTag, TagRead(sixteenBit));
    TraceFailure(trace, "Device is not in cache mode");
    return kDeviceIsNotInCacheMode;
  }
  // Three outcomes: true is success, false shows the tag missing and sets kAbsent, and an empty
  // result proves nothing, so `tag` keeps its earlier state.
  const std::optional<bool> present = StoredTagIs(m_flow, kTagAddress, kTag, TagRead(sixteenBit));
  if (present && *present) return 0;
  if (present) tag = TagState::kAbsent;
  TraceFailure(trace, "Check I2CEEP Tag Fail");
  return kDeviceIsNotInCacheMode;
}

// `code` must be 0 on entry: without the write option no step sets it on the way to the final
// test. A failing step returns at once, before the protection is restored here, which is why
// EepromUpdate passes that step on separately.
bool CMpFlow_Eeprom::EE16_UpdateEx_Cmd2(std::span<uint8_t> image, uint32_t& code, TagState& tag) {
  CTraceScope trace("CMpFlow_Eeprom::EE16_UpdateEx_Cmd2");
  auto fail = StepFailure(trace, code);
  IStorageCommands& c = m_flow.Commands();
  uint32_t options = m_flow.OptionWord();

  if (!EepromWriteProtectOff()) return fail("Disable Write Protect Fail", kDisableWriteProtectFail);
  // The result is not looked at: a refused size does not stop the update.
  if (options & kOptionLargeTransfer) c.ChangeDataControlSize(64);

  if (options & kOptionWriteVerifyTag) {
    std::span<uint8_t> readBack = m_flow.ReadBackBuffer();
    // Tested before the tag is touched, so a buffer that is too small leaves the EEPROM's contents
    // as they were.
    if (readBack.size() < image.size()) {
      code = kMallocDataFail;
      return false;
    }
    // No erase goes before: the first data block, from address 0, would change code under the
    // old tag. The tag goes first, on its own.
    if (!UntagStoredCode(m_flow, kTagAddress, uint32_t(kTag.size()),
                         &IStorageCommands::I2C_EEP16_Write)) {
      return fail("Write I2CEEP Fail", kUpdateEEPROMDataFail);
    }
    code = WriteVerifyTag(trace, image, readBack.first(image.size()), true, tag);
    if (code) return false;
  }

  if (options & kOptionLargeTransfer) c.ChangeDataControlSize(8);
  // The tag must be in by now; the check further down just reads the EEPROM and works with the
  // protection back on.
  if (!EepromWriteProtectOn()) return fail("Enable Write Protect Fail", kEnableWriteProtectFail);
  if (options & kOptionRestartOnNewCode) {
    ReportStatus(kMsgStatusText, kResetToNewCode, 0);
    if (!m_flow.RestartOnNewCode()) return fail("Device ResetToRom Fail", kResetDeviceFail);
  }
  if (options & kOptionWriteVerifyTag) code = CheckTagTook(trace, true, tag);
  return code == 0;
}

int CMpFlow_Eeprom::EepromUpdate(std::span<uint8_t> image) {
  CTraceScope trace("CMpFlow_Eeprom::EepromUpdate");
  return RunSerialUpdate(
      m_flow, image,
      [&](uint32_t& code, TagState& tag) { return EE16_UpdateEx_Cmd2(image, code, tag); },
      [&] { return EepromWriteProtectOn(); });
}

int CMpFlow_Eeprom::Eeprom8Update(std::span<uint8_t> image) {
  CTraceScope trace("CEepromInfo::EEU8_Download");
  // A null `text` posts the status without a trace line; WriteVerifyTag and CheckTagTook have
  // traced their own by then.
  auto fail = [&](const char* text, uint32_t status) {
    if (text) TraceFailure(trace, text);
    ReportStatus(kMsgFail, status, 0);
    return 0;
  };
  uint32_t options = m_flow.OptionWord();
  // Obtained before the protection is lifted, so a failed allocation leaves the EEPROM as it was.
  std::optional<std::span<uint8_t>> readBack = m_flow.ReplaceReadBackBuffer(image.size());
  if (!readBack) return fail(nullptr, kMallocDataFail);

  if (!EepromWriteProtectOff()) return fail("Disable Write Protect Fail", kDisableWriteProtectFail);
  // Clears the head of the part alone, as EEPROM bytes can be overwritten without an erase. Fill
  // also takes the old tag away here, so no separate untag step is needed as in the 16-bit update.
  if (!Eeprom8Erase(kBlankCheckSize)) return fail(nullptr, kEraseEEPROMFail);
  if ((options & kOptionBlankCheck) && !Eeprom8BlankCheck()) return fail(nullptr, kCheckEmptyFail);

  // No serial number goes into this image: what became of its tag decides nothing more.
  TagState tag = TagState::kNotSent;
  if (options & kOptionWriteVerifyTag) {
    if (uint32_t code = WriteVerifyTag(trace, image, *readBack, false, tag)) {
      return fail(nullptr, code);
    }
  }

  if (!EepromWriteProtectOn()) return fail("Enable Write Protect Fail", kEnableWriteProtectFail);
  if (options & kOptionRestartOnNewCode) {
    ReportStatus(kMsgStatusText, kResetToNewCode, 0);
    if (!m_flow.RestartOnNewCode()) return fail("Device ResetToRom Fail", kResetDeviceFail);
  }
  if (options & kOptionWriteVerifyTag) {
    if (uint32_t code = CheckTagTook(trace, false, tag)) return fail(nullptr, code);
  }
  return 1;
}
