/*
 * Writes a serial number into a firmware image by rebuilding its configuration area.
 * InsertSerialNumber walks the old area through one CConfigArea and appends each descriptor to a
 * second, putting the serial where the target string stood or at the end if there was none. The
 * image is written only after the last step that can fail, which is what keeps it unchanged on
 * failure. The overload with settings picks the descriptor type, and PreActionForQuillrun runs it
 * on the record's image and turns a failure into a status.
 */
#include "image/SerialInsertion.h"

#include <algorithm>
#include <vector>

#include "base/StatusCodes.h"
#include "base/Trace.h"
#include "image/ConfigArea.h"
#include "image/DescString.h"
#include "image/FirmwareImage.h"

namespace {

// The 0x07 prefix counts towards kMaxSerialBytes, so with it only 47 characters of serial number
// are left.
std::string SerialBytes(std::string_view serial, uint8_t targetType, bool snFunction) {
  std::string bytes;
  if (targetType == kDescStringSN && snFunction) bytes.push_back('\x07');
  bytes.append(serial);
  return bytes;
}

bool Fail(const CTraceScope& trace, const char* text) {
  TraceFailure(trace, text);
  return false;
}

}  // namespace

bool InsertSerialNumber(std::span<uint8_t> image, std::string_view serial, uint8_t targetType,
                        bool snFunction, const CImageLayout& layout) {
  CTraceScope trace("CEepromConfigInfo::InsertSerialNumber");
  const size_t size = image.size();
  const size_t a = layout.configAddress;
  const size_t t = layout.tagAddress;
  if (a >= size) return Fail(trace, "Config area not found\r\n");
  // The tag must land inside the image; checked before anything is changed.
  if (a != 0 && !FitsIn(t, 2, size)) return Fail(trace, "TagAddress outside the image\r\n");

  CConfigArea reader;
  reader.Load(image.subspan(a, std::min<size_t>(size - a, kMaxConfigAreaBytes)));
  reader.ReadHeader();
  const CDescGlobal* header = reader.ReadHeader();
  if (!header || header->m_signature != kConfigSignature)
    return Fail(trace, "Config area not found\r\n");

  CConfigArea rebuilt;
  if (!rebuilt.Begin(reader, true)) return Fail(trace, "Add SN Descriptor failed\r\n");

  const std::string chars = SerialBytes(serial, targetType, snFunction);
  // Both walk callbacks must set this before returning false, because it is the text reported when
  // the walk is stopped.
  const char* failure = nullptr;
  bool placed = false;
  // Shared by both callbacks. The target is appended at its turn in the walk, so it keeps its
  // place among the descriptors; if the area holds several of the target type, each gets the
  // serial.
  auto placeSerial = [&](CDescString& target) {
    TraceLine(trace, "|----- DescType length: %d\n |-----string length: %d\n",
              int(chars.size() + 2), int(chars.size()));
    if (chars.size() > kMaxSerialBytes || !target.SetString(chars)) {
      failure = "SetString failed\r\n";
      return false;
    }
    if (!rebuilt.Append(target)) {
      failure = "Add SN Descriptor failed\r\n";
      return false;
    }
    placed = true;
    return true;
  };

  const CWalkResult walk = WalkArea(
      reader,
      [&](std::unique_ptr<CDescriptor> d, size_t) {
        TraceLine(trace, "Find descriptor 0x%02X\n", d->Type());
        if (d->Type() == targetType) {
          // If the cast fails, the descriptor is carried over like the others and placed stays
          // false, so a new string is added after the walk.
          if (auto* target = dynamic_cast<CDescString*>(d.get())) return placeSerial(*target);
        }
        if (!rebuilt.Append(*d)) {
          failure = "Add SN Descriptor failed\r\n";
          return false;
        }
        return true;
      },
      [&](const CSkipped& skipped, size_t) {
        // Bytes past the area's total length are not descriptors of it.
        if (!skipped.insideArea) return true;
        CByteView bytes(skipped.bytes);
        const uint8_t type = bytes.U8(1) & 0x3F;
        // Carried over as they stand, their offsets would point at other bytes of the new area.
        if (type == kDescCodeInfo || type == kDescSmallCachecode) {
          failure = "Config file corrupted\r\n";
          return false;
        }
        if (type == targetType) {
          // A target string this object cannot hold is replaced, not kept beside the new one.
          CDescString target(targetType, bytes.Has(3, 1) ? bytes.U8(3) : 3);
          return placeSerial(target);
        }
        CDescDummy carried;
        if (!carried.Parse(bytes) || !rebuilt.Append(carried)) {
          failure = "Add SN Descriptor failed\r\n";
          return false;
        }
        return true;
      });
  if (walk == CWalkResult::kCorrupted) return Fail(trace, "Config file corrupted\r\n");
  if (walk == CWalkResult::kStopped) return Fail(trace, failure);

  if (!placed) {
    CDescString added(targetType, 3);
    TraceLine(trace, "|----- SN length: %d\n |-----string length: %d\n", int(chars.size() + 2),
              int(chars.size()));
    if (chars.size() > kMaxSerialBytes || !added.SetString(chars))
      return Fail(trace, "set serial number string failed\r\n");
    if (!rebuilt.Append(added)) return Fail(trace, "Add SN Descriptor failed\r\n");
  }

  // The rebuilt area must fit both its room and the bytes the image really has there, and
  // what it writes (the area and its code block) must stay clear of the tag's two bytes, which
  // go on last.
  const size_t room = std::min<size_t>(layout.configSize, size - a);
  size_t capacity = room;
  // Ends the usable space at the tag when the tag lies in the room. With the area at 0x1000, a
  // size of 0x1000 and the tag at 0x1FFE, the room is 0x1000 and the capacity 0xFFE. A tag
  // overlapping the area's first byte leaves 0.
  if (a != 0 && t + 2 > a && t < a + room) capacity = t > a ? t - a : 0;
  std::vector<uint8_t> area(room, 0xFF);
  if (!rebuilt.Finish(std::span<uint8_t>(area).first(capacity)))
    return Fail(trace, "GetConfigData failed\r\n");

  // Copies the whole room, so what is left of a longer old area there does not survive behind the
  // new one.
  std::copy(area.begin(), area.end(), image.begin() + a);
  if (a != 0) {
    // These writes must follow the copy, which would otherwise overwrite them when the tag lies
    // inside the room. The tag is stored low byte first.
    image[a] = 0x55;
    image[t] = 0x55;
    image[t + 1] = 0xAA;
  }
  TraceLine(trace, "|----- DownLoad length: %d\n", int(size));
  return true;
}

bool InsertSerialNumber(std::span<uint8_t> image, std::string_view serial,
                        const CImageLayout& layout, const CSnSettings& settings) {
  // With both settings at 1, the serial "AB" is stored in the type 3 string as 0x07, 'A', 'B'.
  const uint8_t type = settings.snAddress != 0 ? kDescStringSN : kDescStringManu;
  return InsertSerialNumber(image, serial, type, settings.snFunction != 0, layout);
}

bool PreActionForQuillrun(uint32_t& status, CImageRecord& record, const CImageLayout& layout,
                          const ISerialNumberSource& serialSource, const CSnSettings& settings) {
  CTraceScope trace("CEepromConfigInfo::PreActionForQuillrun");
  if (!InsertSerialNumber(record.image, serialSource.SerialNumber(), layout, settings)) {
    TraceFailure(trace, "Save SN Fail\r\n");
    // Written on failure only; on success the caller's value stays.
    status = kSaveSNFail;
    return false;
  }
  return true;
}
