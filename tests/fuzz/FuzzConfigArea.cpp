// The configuration-area walk, the rebuild and the serial-number insertion over arbitrary
// bytes. Byte 0 picks the layout and the chip identifier, byte 1 the serial number, the room
// and where a flash layout's tag lies (before the area, or inside its room); the rest is the
// area (or, for a flash layout, the bytes at "ConfigAddress").

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "image/ConfigArea.h"
#include "image/DescString.h"
#include "image/FirmwareImage.h"
#include "image/SerialInsertion.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void RebuildArea(std::span<const uint8_t> bytes, size_t capacity) {
  CConfigArea reader, rebuilt;
  reader.Load(bytes);
  if (!reader.ReadHeader() || !reader.ReadHeader()) return;
  if (!rebuilt.Begin(reader, true)) return;
  WalkArea(
      reader, [&](std::unique_ptr<CDescriptor> d, size_t) { return rebuilt.Append(*d); },
      [&](const CSkipped& skipped, size_t) {
        CDescDummy carried;
        return !skipped.insideArea ||
               (carried.Parse(CByteView(skipped.bytes)) && rebuilt.Append(carried));
      });
  std::vector<uint8_t> out(capacity, 0xEE);
  if (rebuilt.Finish(out)) {
    Check(rebuilt.FinishedLength() <= capacity);
    // What was finished must read back as an area.
    CConfigArea again;
    again.Load(std::span<const uint8_t>(out).first(rebuilt.FinishedLength()));
    Check(again.ReadHeader() != nullptr);
  } else {
    Check(out == std::vector<uint8_t>(capacity, 0xEE));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0], tune = data[1];
  std::span<const uint8_t> bytes(data + 2, size - 2);

  RebuildArea(bytes, (size_t(tune) << 4) + (pick & 0x0F));

  CImageLayout layout;
  const bool flash = pick & 0x80;
  layout.configAddress = flash ? 0x40 : 0;
  layout.configSize = (pick & 0x40) ? 512 : 8192;
  const uint32_t tagStep = tune & 0x3F;
  layout.tagAddress = flash ? ((tune & 0x40) ? layout.configAddress + tagStep * 8 : tagStep) : 0;
  layout.chipInfo = pick & 0x1F;
  std::vector<uint8_t> image(layout.configAddress + bytes.size(), 0x5A);
  std::copy(bytes.begin(), bytes.end(), image.begin() + layout.configAddress);

  CImageRecord record;
  record.image = image;
  CImageContext context;
  context.layout = layout;
  ParseImage(record, context, record.image.data(), static_cast<uint32_t>(record.image.size()));

  const std::string serial(tune % 52, 'S');
  std::vector<uint8_t> burned = image;
  const CSnSettings settings{pick & 0x20, pick & 0x10};
  if (InsertSerialNumber(burned, serial, layout, settings)) {
    Check(burned.size() == image.size());
    const size_t a = layout.configAddress, t = layout.tagAddress;
    if (flash) {
      // The tag is the last thing written, and the area's descriptors stay clear of it.
      Check(burned[t] == 0x55 && burned[t + 1] == 0xAA);
      const size_t total = burned[a + 3] | (burned[a + 4] << 8);
      Check(t + 2 <= a || a + total <= t);
    }
    // What was written reads back as a whole area holding the serial number.
    bool corrupted = false;
    CImageContext readBack = context;
    readBack.messageBox = [&](const char*) { corrupted = true; };
    CImageRecord after;
    Check(LocateConfigArea(after, readBack, burned).has_value());
    Check(!corrupted);
    const bool snString = settings.snAddress != 0;
    const std::string expected = (snString && settings.snFunction ? "\x07" : "") + serial;
    Check((snString ? after.string3 : after.string1) == expected);
  } else {
    Check(burned == image);
  }
  return 0;
}
