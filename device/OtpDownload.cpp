/*
 * Cuts a configuration area into up to two OTP sections and has the OTP flow burn them. ReadShape
 * validates the area and measures its small cache code; CutOtpSection then copies the shared
 * prefix plus one part and rewrites the header where the content changed. OTP_Download hands that
 * cut to the section writer as a callback. The download and the used-bytes query reach the handler
 * through the same flow context and host adapter.
 */
#include "device/OtpDownload.h"

#include <optional>
#include <string>
#include <vector>

#include "base/Config.h"
#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "device/DevFlow.h"
#include "device/HandlerFlowContext.h"
#include "device/Station.h"
#include "image/ConfigArea.h"
#include "memory/otp/MpFlowOtp.h"
#include "memory/otp/OtpCommands.h"
#include "memory/otp/OtpHost.h"

namespace {

// 6 + 6 + 3 bytes; both sections begin with a copy of them.
constexpr size_t kPrefixSize = 15;  // header, hardware version, EEPROM information
constexpr size_t kHwVersionAt = 6;
constexpr size_t kEepInfoAt = 12;

class CHandlerOtpHost final : public IOtpHost {
 public:
  explicit CHandlerOtpHost(CDevFlow& handler)
      : m_handler(handler), m_commands(handler.Cam(), handler.TransportFlags()) {}
  // The flags are copied from the handler at each request, so a change made after construction
  // still reaches the commands.
  IOtpCommands& OtpCommands() override {
    m_commands.SetFlags(m_handler.TransportFlags());
    return m_commands;
  }
  std::vector<uint8_t>& CopyBuffer() override { return m_handler.Record().image.copy; }
  void ShowMessage(const std::string& text) override { m_handler.Station().ShowMessage(text); }

 private:
  CDevFlow& m_handler;
  CKvCamOtpCommands m_commands;
};

bool DescriptorAt(std::span<const uint8_t> area, size_t at, uint8_t type, uint16_t total) {
  // Tested first because area.size() - at would wrap around for an offset past the end.
  if (at >= area.size()) return false;
  std::optional<CDescHeader> header = ReadDescHeader(CByteView(area.data() + at, area.size() - at));
  return header && header->type == type && header->total == total;
}

struct CAreaShape {
  uint16_t total = 0;
  uint8_t chipId = 0;
  size_t cacheLength = 0;  // 0: no small cache code
  int descriptors = 0;     // after the prefix
  bool others = false;     // descriptors of other types after the prefix
};

// Returns nullopt for a layout the cut cannot handle. Descriptors are counted without the two in
// the prefix, which are checked separately.
std::optional<CAreaShape> ReadShape(std::span<const uint8_t> image) {
  CTraceScope trace("COTPInfo::OTP_GetSection");
  auto corrupted = [&]() -> std::optional<CAreaShape> {
    TraceFailure(trace, "Config file corrupted\r\n");
    return std::nullopt;
  };
  // The size test must come first: it makes the header bytes read here and below available.
  if (image.size() < kPrefixSize || image[1] != kConfigSignature) return corrupted();
  CAreaShape shape;
  shape.total = uint16_t(image[3] | image[4] << 8);
  // Byte 2 holds the chip id in its upper five bits and an option in the lower three: 0x53 gives
  // chip 10, option 3.
  shape.chipId = uint8_t(image[2] >> 3);
  if (shape.total < kPrefixSize || shape.total > image.size()) return corrupted();
  std::span<const uint8_t> area = image.first(shape.total);
  if (!DescriptorAt(area, kHwVersionAt, kDescHWAPVersion, 6) ||
      !DescriptorAt(area, kEepInfoAt, kDescEEPInfo, 3)) {
    return corrupted();
  }

  CConfigArea walker;
  walker.Load(area);
  walker.ReadHeader();
  walker.ReadHeader();
  bool misplaced = false;
  auto take = [&](uint8_t type, size_t length, size_t offset) {
    TraceLine(trace, "Find descriptor 0x%02X\n", type);
    ++shape.descriptors;
    if (type != kDescSmallCachecode) {
      shape.others = true;
    } else if (offset != kPrefixSize || shape.cacheLength != 0) {
      misplaced = true;
    } else {
      shape.cacheLength = length;
    }
  };
  CWalkResult walked = WalkArea(
      walker,
      [&](std::unique_ptr<CDescriptor> d, size_t offset) {
        take(d->Type(), d->TotalLength(), offset);
        return true;
      },
      [&](const CSkipped& skipped, size_t offset) {
        // A skipped descriptor inside the area still counts when its header can be read, since its
        // bytes are copied with the rest and the new header's count must include it.
        if (!skipped.insideArea) return true;
        auto header = ReadDescHeader(CByteView(skipped.bytes), shape.chipId);
        if (header) take(header->type, header->total, offset);
        return true;
      });
  if (walked != CWalkResult::kDone || misplaced) return corrupted();
  // Keeps the copy ranges in CutOtpSection within the area.
  if (shape.cacheLength != 0 && shape.cacheLength + kPrefixSize > shape.total) return corrupted();
  return shape;
}

// Rewrites bytes 2 to 5 and leaves the first two as copied. The length is little-endian: 300 is
// stored as 0x2C, 0x01.
void PutHeader(std::vector<uint8_t>& section, uint8_t chipId, uint8_t option, size_t length,
               uint8_t count) {
  section[2] = uint8_t(chipId << 3 | option);
  section[3] = uint8_t(length);
  section[4] = uint8_t(length >> 8);
  section[5] = count;
}

}  // namespace

COtpSection CutOtpSection(std::span<const uint8_t> image, int index) {
  COtpSection section;
  std::optional<CAreaShape> shape = ReadShape(image);
  if (!shape) {
    section.state = COtpSection::State::kCutFailed;
    return section;
  }
  const size_t d = shape->cacheLength;
  if (index == 0) {
    // A section without content goes back with its state untouched, which keeps it apart from a
    // failed cut.
    if (d == 0) return section;
    section.kind = 1;
    section.bytes.assign(image.begin(), image.begin() + kPrefixSize + d);
    // The count of 3 is the two prefix descriptors plus the cache code.
    PutHeader(section.bytes, shape->chipId, 3, kPrefixSize + d, 3);
  } else {
    if (!shape->others) return section;
    section.kind = 0;
    // Without a cache code the area is already the whole section, so its own header stays valid.
    if (d == 0) {
      section.bytes.assign(image.begin(), image.begin() + shape->total);
    } else {
      section.bytes.assign(image.begin(), image.begin() + kPrefixSize);
      section.bytes.insert(section.bytes.end(), image.begin() + kPrefixSize + d,
                           image.begin() + shape->total);
      // Two prefix descriptors are added and the cache code is taken off, hence + 1. With a total
      // of 300, a cache code of 100 and 4 descriptors, the header gets length 200 and count 5.
      PutHeader(section.bytes, shape->chipId, 1, shape->total - d, uint8_t(shape->descriptors + 1));
    }
  }
  section.state = COtpSection::State::kReady;
  return section;
}

int OTP_Download(CDevFlow& handler) {
  CTraceScope trace("COTPInfo::OTP_Download");
  CHandlerFlowContext flow(handler);
  CHandlerOtpHost host(handler);
  CMpFlow_OTP otp(flow, host);
  int result = 0;
  if (handler.MP_OpenRomDevice()) {
    // The sections are cut from the image as loaded: the OTP burns no serial number.
    const std::vector<uint8_t> image = handler.Record().image.image;
    // The lambda refers to the local image, which must outlive the writer's run.
    OtpSectionCut cut = [&image](int s) { return CutOtpSection(image, s); };
    COtpSectionWriter writer(flow, host, otp);
    result = ConfigInt("OTP Repair Alert", 1) != 0 ? writer.OTP_ForCorrectDownload(cut)
                                                   : writer.OTP_ForNormalDownload(cut);
    if (result) {
      ReportStatus(kMsgProgress, 100, 0);
      ReportStatus(kMsgPass, kDownloadOTPSucceed, 0);
    }
  }
  // Reached after a failure too, even when no ROM device opened, so no write request stays
  // pending.
  otp.ClearWriteRequest();
  handler.RefreshDeviceInfo();
  return result;
}

void OTP_ComputeUsedBytes(CDevFlow& handler) {
  CHandlerFlowContext flow(handler);
  CHandlerOtpHost host(handler);
  COtpSpace space;
  // When the report fails, the handler keeps its previous count and text.
  if (!CMpFlow_OTP(flow, host)
           .OtpSpaceReport(uint32_t(handler.Record().image.image.size()), space)) {
    return;
  }
  handler.SetOtpUsedBytes(space.used);
  handler.Record().device.otpSpaceText = space.text;
}

void CDevFlow::ComputeOtpUsedBytes() { OTP_ComputeUsedBytes(*this); }
