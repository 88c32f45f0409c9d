/*
 * Updates a serial NOR flash by one of two routes and puts the tag in last. FF_UpdateEx_Standard
 * releases the write protection, asks for the part's size and times one block read: a quick read
 * leads to UpdateWhatDiffers, which changes just what PlanFlashUpdate names, while a slow read or
 * an unknown size leads to EraseChipAndWrite. Both routes invalidate an old tag before they erase,
 * and compare the data before the new tag goes out. Afterwards the protection returns and the
 * camera may be restarted. The TagState passed along tells the caller how far the tag got.
 */
#include "memory/FlashUpdate.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/AccelerateSetup.h"
#include "memory/BlockTransfer.h"
#include "memory/ControllerKey.h"
#include "memory/DataControlSize.h"
#include "memory/FlashPlan.h"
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
// 20 polls, 50 ms apart, give a status register write about one second.
constexpr int kStatusPolls = 20;
constexpr uint32_t kStatusPollMs = 50;
// What an old tag is programmed to before anything else of the part changes.
constexpr uint8_t kInvalidTag[2] = {0x00, 0x00};
constexpr uint8_t kErased = 0xFF;
// The typical 4 KB sector erase of serial NOR data sheets.
constexpr uint64_t kTypicalSectorEraseMs = 45;

// How a controller family wires the flash's WP# input beyond bit 0 of 0xFEA0/0xFEA6.
enum class WpFamily { kA, kB, kC, kOther };

// The key has the second byte's high nibble on top: b0 = 0x12 and b1 = 0x65 give 0x6010, family
// kB. `restoring` changes the answer for 0x0020 alone.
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

// Fields that a family does not use stay 0 and are not sent, as long as reading and writing are
// given the same family.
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

// Must get the family that ReadWpRegisters was given: with another one, registers that were not
// read would be overwritten with the zero defaults. A failure part-way leaves the earlier
// registers written.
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

// With option bit 3 the data moves in the largest data control the camera takes.
void UseLargestDataControl(IStorageCommands& c) {
  // The result is dropped: a camera that refuses each size keeps its 8 bytes and the update goes
  // on, more slowly.
  UseLargestDataControlSize([&c](uint16_t size) { return c.ChangeDataControlSize(size); });
}

}  // namespace

// The pin has to be released before the status register is written, because a locked register
// ignores writes while WP# is asserted. The GPIO registers are read first so that their other bits
// survive. Success means that the write-in-progress bit was seen clear, not just that the command
// was accepted.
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
  // Ends when the bit clears, when a read fails or when the polls run out; `read` tells the second
  // case from the third.
  for (int poll = 0; read && (sr & kSrWriteInProgress) && poll < kStatusPolls; ++poll) {
    TraceLine(trace, "Waiting for SPI_SF_WriteSr\n");
    GetClock().SleepMs(kStatusPollMs);
    read = c.SPI_SF_ReadSr(sr);
  }
  // After a failed read `sr` says nothing reliable, so both conditions are needed. A time-out
  // traces both lines below, a failed read just the last one.
  if (read && !(sr & kSrWriteInProgress)) return true;
  if (read) TraceLine(trace, "Waiting Time Out\n");
  TraceLine(trace, "Waiting for failed\n");
  return false;
}

// Asks FamilyOf with `restoring` set, so a 0x0020 controller has just the bit 0 pin handled here,
// although DisableWriteProtect also changed its alternate register.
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
  // The pins go low before the status write. The write can still take effect because
  // DisableWriteProtect has cleared the lock bit; once 0x8C is in, the low pin holds the register
  // locked.
  if (!WriteWpRegisters(c, family, r)) return false;
  // The register is not read back: with WP# asserted and the lock bit set it may not be.
  if (!c.SPI_SF_WriteSr(kSrProtected)) {
    TraceLine(trace, "Waiting for failed\n");
    return false;
  }
  return true;
}

// EraseTimeOut applies to each attempt, so a part that keeps failing can take several times that
// long.
bool CMpFlow_Flash::EraseChip() {
  CTraceScope trace("CMpFlow_Flash::EraseChip");
  int32_t timeoutMs = ConfigInt("EraseTimeOut", 5000);
  int32_t settleMs = ConfigInt("EraseCommandTime", 0);
  ReportStatus(kMsgStatusText, kErasing, 0);
  IStorageCommands& c = m_flow.Commands();
  bool ok = RetryStep(m_flow, kEraseAttempts, kEraseRetryGapMs,
                      [&] { return c.SPI_SF_EraseChip(uint32_t(timeoutMs)); });
  // The pause and the progress report follow a failed erase too. A setting of 0 or below means no
  // pause.
  if (settleMs > 0) GetClock().SleepMs(uint32_t(settleMs));
  ReportStatus(kMsgProgress, 5, 0);
  return ok;
}

bool CMpFlow_Flash::WriteBlocks(uint32_t address, std::span<const uint8_t> data) {
  CTraceScope trace("CMpFlow_Flash::WriteBlocks");
  IStorageCommands& c = m_flow.Commands();
  // `offset` counts from the start of `data`, so `address` is added for the flash alone. Progress
  // runs from 35 to 65, where the verify read of ReadBlocks takes over.
  return TransferBlocks(m_flow, uint32_t(data.size()), kBlockSize, {35, 30},
                        [&](uint32_t offset, uint32_t length) {
                          return c.SPI_SF_Write(address + offset, data.subspan(offset, length));
                        });
}

bool CMpFlow_Flash::ReadBlocks(std::span<uint8_t> buffer, uint32_t caption) {
  CTraceScope trace("CMpFlow_Flash::ReadBlocks");
  ReportStatus(kMsgStatusText, caption, 0);
  // Verify reports 65 to 95 as the last part of an update; another caption is a read on its own
  // and reports 10 to 90.
  CProgressRange progress = caption == kVerify ? CProgressRange{65, 30} : CProgressRange{10, 80};
  IStorageCommands& c = m_flow.Commands();
  return TransferBlocks(m_flow, uint32_t(buffer.size()), kBlockSize, progress,
                        [&](uint32_t offset, uint32_t length) {
                          return c.SPI_SF_Read(offset, buffer.subspan(offset, length));
                        });
}

// Checks as many bytes from address 0 as `buffer` holds and leaves them there for the caller to
// log. False means either a failed read or a byte other than 0xFF; the trace line tells them
// apart.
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

// Works on any old tag without an erase, since programming can turn every one bit into a zero.
bool CMpFlow_Flash::TakeOldTagAway(uint32_t address) {
  IStorageCommands& c = m_flow.Commands();
  return RetryStep(m_flow, kBlockAttempts, 0, [&] { return c.SPI_SF_Write(address, kInvalidTag); });
}

// Returns null on success, otherwise the text for the caller to trace. The data must have been
// compared before this call. When the serial number is refused, `tagState` stays as it was,
// because no tag has been sent.
const char* CMpFlow_Flash::WriteTagLast(std::span<const uint8_t, 2> tag, uint32_t address,
                                        TagState& tagState) {
  if (!m_flow.SerialUsedFromTagWrite()) return "Serial Not Recorded";
  tagState = TagState::kSent;
  if (WriteTag(tag, address)) return nullptr;
  // A write that reports failure may still have reached the flash.
  tagState = TagStateInStorage(m_flow, address, tag, &IStorageCommands::SPI_SF_Read);
  return "Write Tag Fail";
}

// An empty result does not fail the update: the caller then takes the chip erase, which needs no
// size.
std::optional<uint32_t> CMpFlow_Flash::PartSize(size_t imageSize) {
  CTraceScope trace("CMpFlow_Flash::PartSize");
  std::array<uint8_t, 8> id{};
  IStorageCommands& c = m_flow.Commands();
  if (!RetryStep(m_flow, kBlockAttempts, 0, [&] { return c.SPI_SF_ReadID(id); })) {
    TraceLine(trace, "No JEDEC ID: the whole part is erased\n");
    return std::nullopt;
  }
  const std::optional<uint32_t> size = FlashSizeFromJedecId(id);
  // The size test also guards memory: UpdateWhatDiffers copies the image's length out of a buffer
  // that is as long as the part.
  if (!size || *size < imageSize) {
    TraceLine(trace, "JEDEC ID %02X %02X %02X does not hold the image: the whole part is erased\n",
              id[0], id[1], id[2]);
    return std::nullopt;
  }
  return size;
}

// Each sector gets its own attempts. When one uses them up, the sectors before it are already
// erased, and neither the pause nor the progress report follows, unlike in EraseChip.
bool CMpFlow_Flash::EraseSectors(std::span<const uint32_t> sectors) {
  CTraceScope trace("CMpFlow_Flash::EraseSectors");
  int32_t settleMs = ConfigInt("EraseCommandTime", 0);
  ReportStatus(kMsgStatusText, kErasing, 0);
  IStorageCommands& c = m_flow.Commands();
  for (uint32_t sector : sectors) {
    if (!RetryStep(m_flow, kEraseAttempts, kEraseRetryGapMs,
                   [&] { return c.SPI_SF_EraseSector(sector); })) {
      return false;
    }
  }
  if (settleMs > 0) GetClock().SleepMs(uint32_t(settleMs));
  ReportStatus(kMsgProgress, 5, 0);
  return true;
}

// Walks the runs in blocks that do not cross a block boundary and retries each block on its own,
// so a failure late in a run does not repeat what went before. Progress follows the bytes done
// over all runs together.
bool CMpFlow_Flash::TransferRuns(
    std::span<const CFlashRun> runs, CProgressRange progress,
    const std::function<bool(uint32_t address, uint32_t length)>& block) {
  uint64_t total = 0;
  for (const CFlashRun& run : runs) total += run.length;
  uint64_t done = 0;
  for (const CFlashRun& run : runs) {
    for (uint32_t offset = 0; offset < run.length;) {
      const uint32_t at = run.address + offset;
      // With 4096-byte blocks, a run of 0x300 bytes at 0x1F00 goes out as 0x100 bytes up to the
      // boundary and 0x200 from 0x2000.
      const uint32_t length = std::min(kBlockSize - at % kBlockSize, run.length - offset);
      if (!RetryStep(m_flow, kBlockAttempts, 0, [&] { return block(at, length); })) return false;
      offset += length;
      done += length;
      // `total` cannot be 0 here, as a block has just been sent, and the product is made in 64
      // bits.
      ReportStatus(kMsgProgress, progress.base + done * progress.range / total, 0);
    }
  }
  return true;
}

namespace {

// The sectors as runs of bytes, neighbours joined; with `from`, only their bytes from there on.
std::vector<CFlashRun> SectorRuns(std::span<const uint32_t> sectors, uint32_t sectorSize,
                                  uint32_t from = 0) {
  // The sectors must be ascending, as PlanFlashUpdate lists them, or neighbours are not joined.
  // Sectors 0x1000, 0x2000 and 0x5000 of 0x1000 bytes with `from` 0x1800 give two runs: 0x1800
  // bytes at 0x1800 and 0x1000 bytes at 0x5000.
  std::vector<CFlashRun> runs;
  for (uint32_t sector : sectors) {
    const uint32_t start = std::max(sector, from);
    const uint32_t end = sector + sectorSize;
    // A sector that lies wholly below `from` adds nothing.
    if (start >= end) continue;
    if (!runs.empty() && runs.back().address + runs.back().length == start) {
      runs.back().length += end - start;
    } else {
      runs.push_back({start, end - start});
    }
  }
  return runs;
}

// A span shorter than 16 bytes is filled up with zeros, so a 0x00 in the trace may stand for a
// byte that was not there.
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

// `stored` must be as long as the part, with its first block already read, and `readBack` at least
// as long as the image. The checks below read into `stored` as well, so it holds the old contents
// just until the plan is made.
bool CMpFlow_Flash::UpdateWhatDiffers(std::span<uint8_t> image, std::vector<uint8_t>& stored,
                                      std::span<uint8_t> readBack, uint32_t& code,
                                      TagState& tagState) {
  CTraceScope trace("CMpFlow_Flash::UpdateWhatDiffers");
  auto fail = StepFailure(trace, code);
  IStorageCommands& c = m_flow.Commands();
  const uint32_t options = m_flow.OptionWord();
  const uint32_t tagAddress = m_flow.TagAddress();
  const uint32_t imageSize = uint32_t(image.size());
  const uint32_t partSize = uint32_t(stored.size());
  const CFlashGeometry geometry;

  // What the part holds now, all of it beyond its first block, which is read already: the end
  // state is the image and 0xFF up to the part's end.
  if (!TransferRuns(std::vector<CFlashRun>{{kBlockSize, partSize - kBlockSize}}, {5, 30},
                    [&](uint32_t at, uint32_t length) {
                      return c.SPI_SF_Read(at, std::span(stored).subspan(at, length));
                    })) {
    return fail("Read Flash Code Fail", kReadFlashFail);
  }

  // From here on the image lacks its tag, so a comparison that wants the real tag has to take it
  // from tag.Tag().
  CHeldBackTag<2> tag(image, tagAddress);
  if (!tag.Fits()) {
    TraceLine(trace, "TagAddress 0x%X lies outside the image of %zu bytes: no tag\n", tagAddress,
              image.size());
  }
  // When the tag does not go in, its two bytes are treated like the rest of the image, here and in
  // the verify.
  const bool tagGoesIn = tag.Fits() && !m_flow.ConfigAtStart();
  auto target = [&](uint32_t at) { return at < imageSize ? image[at] : kErased; };
  // The subtraction is unsigned: an address below tagAddress wraps to a huge value, so one
  // comparison covers both ends.
  auto isTag = [&](uint32_t at) { return tagGoesIn && at - tagAddress < 2; };
  bool same = true;
  for (uint32_t at = 0; at < partSize && same; ++at) {
    // Covers the part beyond the image too, so remains of a longer old image count as a
    // difference.
    same = stored[at] == (isTag(at) ? tag.Tag()[at - tagAddress] : target(at));
  }

  // Reads the runs back into `stored` under "Verify"; true when they hold the image (with the
  // tag when `withTag`) and 0xFF beyond it.
  auto verify = [&](const std::vector<CFlashRun>& runs, bool withTag) {
    ReportStatus(kMsgStatusText, kVerify, 0);
    if (!TransferRuns(runs, {65, 30}, [&](uint32_t at, uint32_t length) {
          return c.SPI_SF_Read(at, std::span(stored).subspan(at, length));
        })) {
      // Empty means that the read failed, false that a byte differs, which lets the callers post
      // different codes.
      return std::optional<bool>();
    }
    // Copied before the compare, so the read-back buffer shows what the flash returned even when
    // it differs.
    std::copy_n(stored.begin(), imageSize, readBack.begin());
    for (const CFlashRun& run : runs) {
      for (uint32_t at = run.address; at < run.address + run.length; ++at) {
        const uint8_t expected = withTag && isTag(at) ? tag.Tag()[at - tagAddress] : target(at);
        if (stored[at] != expected) return std::optional<bool>(false);
      }
    }
    return std::optional<bool>(true);
  };

  if (same) {
    // The camera already holds this image with this unit's serial number: nothing is erased
    // or written, and the part is read once more against it.
    TraceLine(trace, "The flash already holds the image\n");
    const std::optional<bool> holds = verify({{0, imageSize}}, true);
    if (!holds) return fail("Read Flash Code Fail", kReadFlashFail);
    if (!*holds) return fail("Check Flash Code Fail", kCompareDataFail);
    if (tagGoesIn) {
      // No tag is written on this path, but the flash already holds it, so the serial number is
      // recorded as used just as before a tag write. kSent then lets the check after the restart
      // look the tag up.
      if (!m_flow.SerialUsedFromTagWrite()) return fail("Serial Not Recorded", kWriteTagFail);
      tagState = TagState::kSent;
    }
    return true;
  }

  // Made while `stored` still shows the old contents. Where the image holds 0xFF in the tag's
  // place, a tag that is not blank also puts its sector on the erase list, which clears the zeros
  // programmed over it.
  const CFlashPlan plan = PlanFlashUpdate(
      stored, image, tagAddress + 2 <= partSize ? std::optional(tagAddress) : std::nullopt);
  TraceLine(trace, "%zu of %u sectors to erase, %zu runs to program\n", plan.sectors.size(),
            partSize / geometry.sectorSize, plan.program.size());
  // Before any other byte changes: an update cut anywhere after this leaves no valid tag.
  if (plan.untag && !TakeOldTagAway(tagAddress))
    return fail("Write Flash Code Fail", kUpdateFlashFail);
  if (!plan.sectors.empty()) {
    // The chip erase may stand in just when every sector is on the list: the program runs leave
    // out matching pages of the sectors that stay, and those pages would be lost.
    const bool erased = plan.chipErase ? EraseChip() : EraseSectors(plan.sectors);
    if (!erased) return fail("Erase Flash Fail", kEraseFlashFail);
  }
  const std::vector<CFlashRun> erasedRuns = SectorRuns(plan.sectors, geometry.sectorSize);
  // Sectors that were not erased still hold wanted bytes, so the blank check reads the erased runs
  // alone.
  if ((options & kOptionBlankCheck) && !erasedRuns.empty()) {
    ReportStatus(kMsgStatusText, kCheckEmpty, 0);
    if (!TransferRuns(erasedRuns, {5, 30}, [&](uint32_t at, uint32_t length) {
          return c.SPI_SF_Read(at, std::span(stored).subspan(at, length));
        })) {
      TraceFailure(trace, "Read Flash Code Fail");
      return fail("Check Flash Empty Fail", kCheckEmptyFail);
    }
    for (const CFlashRun& run : erasedRuns) {
      const auto bytes = std::span(stored).subspan(run.address, run.length);
      if (!std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kErased; })) {
        LogFirstBytes(bytes);
        return fail("Check Flash Empty Fail", kCheckEmptyFail);
      }
    }
  }

  if (!TransferRuns(plan.program, {35, 30}, [&](uint32_t at, uint32_t length) {
        return c.SPI_SF_Write(at, image.subspan(at, length));
      })) {
    return fail("Write Flash Code Fail", kUpdateFlashFail);
  }
  // Every byte the image covers, and every sector beyond it that was erased.
  std::vector<CFlashRun> verified{{0, imageSize}};
  // An image of 0x1800 bytes with sectors 0x1000 and 0x3000 erased gives a first run of 0 to
  // 0x2000, as the sector's tail joins the image, and a second one at 0x3000.
  for (const CFlashRun& run : SectorRuns(plan.sectors, geometry.sectorSize, imageSize)) {
    if (verified.back().address + verified.back().length == run.address) {
      verified.back().length += run.length;
    } else {
      verified.push_back(run);
    }
  }
  // The tag is not in yet, so its place is compared with the held-back bytes.
  const std::optional<bool> holds = verify(verified, false);
  if (!holds) return fail("Read Flash Code Fail", kReadFlashFail);
  if (!*holds) return fail("Check Flash Code Fail", kCompareDataFail);

  tag.Restore();
  if (tagGoesIn) {
    if (const char* text = WriteTagLast(tag.Tag(), tagAddress, tagState))
      return fail(text, kWriteTagFail);
  }
  return true;
}

// The route for a part of unknown size, a slow link or an erase alone. `readBack` must be as long
// as the image, because its length sets how much the blank check and the verify read.
bool CMpFlow_Flash::EraseChipAndWrite(std::span<uint8_t> image, std::span<uint8_t> readBack,
                                      uint32_t& code, TagState& tagState) {
  CTraceScope trace("CMpFlow_Flash::EraseChipAndWrite");
  auto fail = StepFailure(trace, code);
  IStorageCommands& c = m_flow.Commands();
  const uint32_t options = m_flow.OptionWord();
  const uint32_t tagAddress = m_flow.TagAddress();
  // The chip erase may be cut part-way as well: the old tag goes first.
  std::array<uint8_t, 2> stored{};
  if (!RetryStep(m_flow, kBlockAttempts, 0, [&] { return c.SPI_SF_Read(tagAddress, stored); }))
    return fail("Read Flash Code Fail", kReadFlashFail);
  // A tag that reads blank is left alone, which saves a write just before the erase.
  if ((stored[0] != kErased || stored[1] != kErased) && !TakeOldTagAway(tagAddress))
    return fail("Write Flash Code Fail", kUpdateFlashFail);
  if (!EraseChip()) return fail("Erase Flash Fail", kEraseFlashFail);
  // After a block read that was too slow, this step and the size request have already run once in
  // FF_UpdateEx_Standard; with no part size they run here for the first time.
  if (!FixSetup7399(m_flow)) return fail("7399 Operation Fail", kEraseFlashFail);
  if (options & kOptionLargeTransfer) UseLargestDataControl(c);

  if (options & kOptionBlankCheck) {
    if (!MP_CheckSPIFlashEmpty(readBack)) {
      LogFirstBytes(readBack);
      return fail("Check Flash Empty Fail", kCheckEmptyFail);
    }
  }

  if (options & kOptionWriteVerifyTag) {
    CHeldBackTag<2> tag(image, tagAddress);
    if (!tag.Fits()) {
      TraceLine(trace, "TagAddress 0x%X lies outside the image of %zu bytes: no tag\n", tagAddress,
                image.size());
    }
    if (!WriteBlocks(0, image)) return fail("Write Flash Code Fail", kUpdateFlashFail);
    if (!ReadBlocks(readBack, kVerify)) return fail("Read Flash Code Fail", kReadFlashFail);
    // The image still lacks its tag here, and so does the flash, so the two agree in that place.
    if (!std::equal(image.begin(), image.end(), readBack.begin())) {
      return fail("Check Flash Code Fail", kCompareDataFail);
    }
    tag.Restore();
    // When the tag does not fit or ConfigAtStart is set, the update succeeds without a tag and
    // `tagState` stays unchanged.
    if (tag.Fits() && !m_flow.ConfigAtStart()) {
      if (const char* text = WriteTagLast(tag.Tag(), tagAddress, tagState))
        return fail(text, kWriteTagFail);
    }
  }
  return true;
}

// A step that fails returns at once, before the protection is restored here; FlashUpdate therefore
// passes EnableWriteProtect to RunSerialUpdate as a step of its own.
bool CMpFlow_Flash::FF_UpdateEx_Standard(std::span<uint8_t> image, uint32_t& code,
                                         TagState& tagState) {
  CTraceScope trace("CMpFlow_Flash::FF_UpdateEx_Standard");
  auto fail = StepFailure(trace, code);
  IStorageCommands& c = m_flow.Commands();
  uint32_t options = m_flow.OptionWord();
  std::span<uint8_t> readBack = m_flow.ReadBackBuffer();
  // Tested before the first command goes out, so a short buffer leaves the flash and its
  // protection as they were.
  if (readBack.size() < image.size()) {
    code = kMallocDataFail;
    return false;
  }
  // The steps below take their read lengths from this span, so it has to match the image exactly.
  readBack = readBack.first(image.size());

  if (!DisableWriteProtect()) return fail("Disable Write Protect Fail", kDisableWriteProtectFail);
  // An update erases and writes only what must change; an erase alone, or a part whose size
  // is unknown, takes the chip erase.
  const std::optional<uint32_t> partSize =
      (options & kOptionWriteVerifyTag) ? PartSize(image.size()) : std::nullopt;
  const uint32_t tagAddress = m_flow.TagAddress();
  // Takes the whole part, up to 16 MB, or stays empty when the size is not known.
  std::vector<uint8_t> stored(partSize.value_or(0));
  bool readFirst = false;
  if (partSize) {
    ReportStatus(kMsgStatusText, kCheckEmpty, 0);
    if (!FixSetup7399(m_flow)) return fail("7399 Operation Fail", kEraseFlashFail);
    if (options & kOptionLargeTransfer) UseLargestDataControl(c);
    // Reading the part pays where a block reads faster than a sector erases; over 8-byte data
    // blocks it does not, and the chip erase goes first as it always did.
    const uint64_t startMs = GetClock().NowMs();
    // The timed block is put to use: UpdateWhatDiffers starts reading right behind it. Failed
    // attempts count into the time as well, which steers an unreliable link towards the chip
    // erase.
    if (!RetryStep(m_flow, kBlockAttempts, 0,
                   [&] { return c.SPI_SF_Read(0, std::span(stored).first(kBlockSize)); })) {
      return fail("Read Flash Code Fail", kReadFlashFail);
    }
    // A read of 44 ms goes on to compare the part; one of 45 ms or more takes the chip erase.
    readFirst = GetClock().NowMs() - startMs < kTypicalSectorEraseMs;
    if (!readFirst) TraceLine(trace, "A block reads slower than a sector erases: chip erase\n");
  }
  if (readFirst) {
    if (!UpdateWhatDiffers(image, stored, readBack, code, tagState)) return false;
  } else if (!EraseChipAndWrite(image, readBack, code, tagState)) {
    return false;
  }

  // Comes after the last bulk transfer of either route, whichever size the camera had taken.
  if (options & kOptionLargeTransfer) c.ChangeDataControlSize(8);
  // Has to follow the tag write, which the protection would otherwise block.
  if (!EnableWriteProtect()) return fail("Enable Write Protect Fail", kEnableWriteProtectFail);

  if (options & kOptionRestartOnNewCode) {
    ReportStatus(kMsgStatusText, kResetToNewCode, 0);
    if (!m_flow.RestartOnNewCode()) return fail("Devcie ResetToCache Fail", kResetDeviceFail);
    // After an erase alone there is no new code to start, so cache mode is expected just when an
    // image was written.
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

// The status code and the tag state travel by reference from the update step to RunSerialUpdate,
// which also supplies the 1 or 0 returned here.
int CMpFlow_Flash::FlashUpdate(std::span<uint8_t> image) {
  CTraceScope trace("CMpFlow_Flash::FlashUpdate");
  return RunSerialUpdate(
      m_flow, image,
      [&](uint32_t& code, TagState& tag) { return FF_UpdateEx_Standard(image, code, tag); },
      [&] { return EnableWriteProtect(); });
}
