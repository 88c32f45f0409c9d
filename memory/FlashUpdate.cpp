#include "memory/FlashUpdate.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/AccelerateSetup.h"
#include "memory/BlockTransfer.h"
#include "memory/ControllerKey.h"
#include "memory/HeldBackTag.h"
#include "memory/MemoryFlowContext.h"
#include "memory/StorageCommands.h"
#include "memory/StorageSteps.h"
#include "memory/StoredTag.h"
#include "memory/WriteProtectGpio.h"
#include "platform/Clock.h"

namespace {

constexpr uint8_t kSrWriteInProgress = 0x01;
constexpr uint8_t kSrUnprotected = 0x00;
// Block protection over the whole array, with the register locked while WP# is asserted.
constexpr uint8_t kSrProtected = 0x8C;
constexpr int kStatusPolls = 20;
// With option bit 3 the data moves in the largest data control the camera takes: from what
// a carrier can hold (1024 bytes) down to the 64 bytes every camera with the option takes.
constexpr uint16_t kLargestDataControlSize = 1024;
constexpr uint16_t kLargeDataControlSize = 64;
constexpr uint32_t kStatusPollMs = 50;

// How a controller family wires the flash's WP# input beyond bit 0 of 0xFEA0/0xFEA6.
enum class WpFamily { kA, kB, kC, kOther };

WpFamily FamilyOf(uint16_t key, bool restoring) {
  switch (key) {
    case 0xD000:
    case 0xE000:
    case 0xF000:
      return WpFamily::kA;
    case 0x6010:
    case 0x9010:
      return WpFamily::kB;
    case 0xE010:
      return WpFamily::kC;
    case 0x0020:
      // Its alternate pin is released for the update but left alone afterwards.
      return restoring ? WpFamily::kOther : WpFamily::kC;
    default:
      return WpFamily::kOther;
  }
}

struct CWpRegisters {
  uint8_t enable0 = 0, level0 = 0, enable1 = 0, level1 = 0, alt = 0;
};

bool ReadWpRegisters(IStorageCommands& c, WpFamily family, CWpRegisters& r) {
  if (!ReadRegister(c, kGpioEnable0, r.enable0) || !ReadRegister(c, kGpioLevel0, r.level0)) {
    return false;
  }
  if (family == WpFamily::kA || family == WpFamily::kB) {
    if (!ReadRegister(c, kGpioEnable1, r.enable1) || !ReadRegister(c, kGpioLevel1, r.level1)) {
      return false;
    }
  }
  if (family == WpFamily::kC && !ReadRegister(c, kGpioAlt, r.alt)) return false;
  return true;
}

bool WriteWpRegisters(IStorageCommands& c, WpFamily family, const CWpRegisters& r) {
  if (!WriteRegister(c, kGpioEnable0, r.enable0) || !WriteRegister(c, kGpioLevel0, r.level0)) {
    return false;
  }
  if (family == WpFamily::kA || family == WpFamily::kB) {
    if (!WriteRegister(c, kGpioEnable1, r.enable1) || !WriteRegister(c, kGpioLevel1, r.level1)) {
      return false;
    }
  }
  if (family == WpFamily::kC && !WriteRegister(c, kGpioAlt, r.alt)) return false;
  return true;
}

void UseLargestDataControlSize(IStorageCommands& c) {
  for (uint16_t size = kLargestDataControlSize; size >= kLargeDataControlSize; size /= 2)
    if (c.ChangeDataControlSize(size)) return;
}

}  // namespace

bool CMpFlow_Flash::DisableWriteProtect() {
  CTraceScope trace("CMpFlow_Flash::DisableWriteProtect");
  IStorageCommands& c = m_flow.Commands();
  auto id = ReadControllerId(c);
  if (!id) return false;
  WpFamily family = FamilyOf(id->NibbleKey(), false);
  CWpRegisters r;
  if (!ReadWpRegisters(c, family, r)) return false;
  r.enable0 |= 0x01;
  r.level0 |= 0x01;  // WP# driven high: released
  if (family == WpFamily::kA) {
    r.enable1 |= 0x04;
    r.level1 |= 0x04;
  } else if (family == WpFamily::kB) {
    r.enable1 |= 0x0C;
    r.level1 |= 0x0C;
  } else if (family == WpFamily::kC) {
    r.alt |= 0x05;
  }
  if (!WriteWpRegisters(c, family, r)) return false;
  if (!c.SPI_SF_WriteSr(kSrUnprotected)) return false;

  uint8_t sr = 0;
  bool read = c.SPI_SF_ReadSr(sr);
  for (int poll = 0; read && (sr & kSrWriteInProgress) && poll < kStatusPolls; ++poll) {
    TraceLine(trace, "Waiting for SPI_SF_WriteSr\n");
    GetClock().SleepMs(kStatusPollMs);
    read = c.SPI_SF_ReadSr(sr);
  }
  if (read && !(sr & kSrWriteInProgress)) return true;
  if (read) TraceLine(trace, "Waiting Time Out\n");
  TraceLine(trace, "Waiting for failed\n");
  return false;
}

bool CMpFlow_Flash::EnableWriteProtect() {
  CTraceScope trace("CMpFlow_Flash::EnableWriteProtect");
  IStorageCommands& c = m_flow.Commands();
  auto id = ReadControllerId(c);
  if (!id) return false;
  WpFamily family = FamilyOf(id->NibbleKey(), true);
  CWpRegisters r;
  if (!ReadWpRegisters(c, family, r)) return false;
  r.enable0 |= 0x01;
  r.level0 &= uint8_t(~0x01);  // WP# driven low: asserted
  if (family == WpFamily::kA || family == WpFamily::kB) {
    r.enable1 |= 0x04;
    r.level1 &= uint8_t(~0x04);
  } else if (family == WpFamily::kC) {
    r.alt &= uint8_t(~0x05);
  }
  if (!WriteWpRegisters(c, family, r)) return false;
  // The register is not read back: with WP# asserted and the lock bit set it may not be.
  if (!c.SPI_SF_WriteSr(kSrProtected)) {
    TraceLine(trace, "Waiting for failed\n");
    return false;
  }
  return true;
}

bool CMpFlow_Flash::EraseChip() {
  CTraceScope trace("CMpFlow_Flash::EraseChip");
  int32_t timeoutMs = ConfigInt("EraseTimeOut", 5000);
  int32_t settleMs = ConfigInt("EraseCommandTime", 0);
  ReportStatus(kMsgStatusText, kErasing, 0);
  IStorageCommands& c = m_flow.Commands();
  bool ok = RetryStep(m_flow, kEraseAttempts, kEraseRetryGapMs,
                      [&] { return c.SPI_SF_EraseChip(uint32_t(timeoutMs)); });
  if (settleMs > 0) GetClock().SleepMs(uint32_t(settleMs));
  ReportStatus(kMsgProgress, 5, 0);
  return ok;
}

bool CMpFlow_Flash::WriteBlocks(uint32_t address, std::span<const uint8_t> data) {
  CTraceScope trace("CMpFlow_Flash::WriteBlocks");
  IStorageCommands& c = m_flow.Commands();
  return TransferBlocks(m_flow, uint32_t(data.size()), kBlockSize, {35, 30},
                        [&](uint32_t offset, uint32_t length) {
                          return c.SPI_SF_Write(address + offset, data.subspan(offset, length));
                        });
}

bool CMpFlow_Flash::ReadBlocks(std::span<uint8_t> buffer, uint32_t caption) {
  CTraceScope trace("CMpFlow_Flash::ReadBlocks");
  ReportStatus(kMsgStatusText, caption, 0);
  CProgressRange progress = caption == kVerify ? CProgressRange{65, 30} : CProgressRange{10, 80};
  IStorageCommands& c = m_flow.Commands();
  return TransferBlocks(m_flow, uint32_t(buffer.size()), kBlockSize, progress,
                        [&](uint32_t offset, uint32_t length) {
                          return c.SPI_SF_Read(offset, buffer.subspan(offset, length));
                        });
}

bool CMpFlow_Flash::MP_CheckSPIFlashEmpty(std::span<uint8_t> buffer) {
  CTraceScope trace("CMpFlow2::MP_CheckSPIFlashEmpty");
  ReportStatus(kMsgStatusText, kCheckEmpty, 0);
  IStorageCommands& c = m_flow.Commands();
  bool read = TransferBlocks(m_flow, uint32_t(buffer.size()), kBlockSize, {5, 30},
                             [&](uint32_t offset, uint32_t length) {
                               return c.SPI_SF_Read(offset, buffer.subspan(offset, length));
                             });
  if (!read) {
    TraceFailure(trace, "Read Flash Code Fail");
    return false;
  }
  return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xFF; });
}

bool CMpFlow_Flash::WriteTag(std::span<const uint8_t, 2> tag, uint32_t address) {
  CTraceScope trace("CMpFlow_Flash::WriteTag");
  IStorageCommands& c = m_flow.Commands();
  return RetryStep(m_flow, kBlockAttempts, 0, [&] { return c.SPI_SF_Write(address, tag); });
}

namespace {

void LogFirstBytes(std::span<const uint8_t> bytes) {
  uint8_t b[16];
  for (size_t i = 0; i < 16; ++i) b[i] = i < bytes.size() ? bytes[i] : 0;
  char text[96];
  std::snprintf(text, sizeof text,
                "Byte0~8 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7]);
  DebugTrace("Fail %s", text);
  std::snprintf(text, sizeof text,
                "Byte9~16 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x", b[8], b[9],
                b[10], b[11], b[12], b[13], b[14], b[15]);
  DebugTrace("Fail %s", text);
}

}  // namespace

bool CMpFlow_Flash::FF_UpdateEx_Standard(std::span<uint8_t> image, uint32_t& code,
                                         TagState& tagState) {
  CTraceScope trace("CMpFlow_Flash::FF_UpdateEx_Standard");
  auto fail = [&](const char* text, uint32_t status) {
    TraceFailure(trace, text);
    code = status;
    return false;
  };
  IStorageCommands& c = m_flow.Commands();
  uint32_t options = m_flow.OptionWord();
  std::span<uint8_t> readBack = m_flow.ReadBackBuffer();
  if (readBack.size() < image.size()) {
    code = kMallocDataFail;
    return false;
  }
  readBack = readBack.first(image.size());

  if (!DisableWriteProtect()) return fail("Disable Write Protect Fail", kDisableWriteProtectFail);
  if (!EraseChip()) return fail("Erase Flash Fail", kEraseFlashFail);
  if (!FixSetup7399(m_flow)) return fail("7399 Operation Fail", kEraseFlashFail);
  if (options & kOptionLargeTransfer) UseLargestDataControlSize(c);

  if (options & kOptionBlankCheck) {
    if (!MP_CheckSPIFlashEmpty(readBack)) {
      LogFirstBytes(readBack);
      return fail("Check Flash Empty Fail", kCheckEmptyFail);
    }
  }

  const uint32_t tagAddress = m_flow.TagAddress();
  if (options & kOptionWriteVerifyTag) {
    CHeldBackTag<2> tag(image, tagAddress);
    if (!tag.Fits()) {
      TraceLine(trace, "TagAddress 0x%X lies outside the image of %zu bytes: no tag\n", tagAddress,
                image.size());
    }
    if (!WriteBlocks(0, image)) return fail("Write Flash Code Fail", kUpdateFlashFail);
    if (!ReadBlocks(readBack, kVerify)) return fail("Read Flash Code Fail", kReadFlashFail);
    if (!std::equal(image.begin(), image.end(), readBack.begin())) {
      return fail("Check Flash Code Fail", kCompareDataFail);
    }
    tag.Restore();
    if (tag.Fits() && !m_flow.ConfigAtStart()) {
      if (!m_flow.SerialUsedFromTagWrite()) return fail("Serial Not Recorded", kWriteTagFail);
      tagState = TagState::kSent;
      if (!WriteTag(tag.Tag(), tagAddress)) {
        // A write that reports failure may still have reached the flash.
        tagState = TagStateInStorage(m_flow, tagAddress, tag.Tag(), &IStorageCommands::SPI_SF_Read);
        return fail("Write Tag Fail", kWriteTagFail);
      }
    }
  }

  if (options & kOptionLargeTransfer) c.ChangeDataControlSize(8);
  if (!EnableWriteProtect()) return fail("Enable Write Protect Fail", kEnableWriteProtectFail);

  if (options & kOptionRestartOnNewCode) {
    ReportStatus(kMsgStatusText, kResetToNewCode, 0);
    if (!m_flow.RestartOnNewCode()) return fail("Devcie ResetToCache Fail", kResetDeviceFail);
    if ((options & kOptionWriteVerifyTag) && !m_flow.IsCacheMode()) {
      // A camera left in its ROM code may have found no tag; a flash that holds it may still
      // boot the new code at the next power-up.
      if (tagState == TagState::kSent) {
        tagState = TagStateInStorage(m_flow, tagAddress, image.subspan(tagAddress, 2),
                                     &IStorageCommands::SPI_SF_Read);
      }
      return fail("Device is not in cache mode", kDeviceIsNotInCacheMode);
    }
  }
  return true;
}

int CMpFlow_Flash::FlashUpdate(std::span<uint8_t> image) {
  CTraceScope trace("CMpFlow_Flash::FlashUpdate");
  return RunSerialUpdate(
      m_flow, image,
      [&](uint32_t& code, TagState& tag) { return FF_UpdateEx_Standard(image, code, tag); },
      [&] { return EnableWriteProtect(); });
}
