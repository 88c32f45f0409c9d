// The extension-unit searches over configuration descriptors, valid and hostile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeUsbDevice.h"
#include "base/VendorIdentity.h"
#include "transport/ExtUnitSearch.h"
#include "transport/UsbRequests.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds USB configuration descriptors byte by byte and checks which extension unit the searches
// find in them. Small builders each return one descriptor, Config joins them and sets the total
// length, and Camera gives the usual complete layout. The tables then run good, unusual and
// damaged variants through the search and compare the unit ID, the IR flag and a trace line, with
// -1 for no unit. The last test reads such a descriptor through the fake device.
Bytes Iad(uint8_t first, uint8_t count) { return {8, 0x0B, first, count, 14, 3, 0, 0}; }
Bytes VcInterface(uint8_t number, uint8_t protocol, uint8_t cls = 14, uint8_t alt = 0) {
  return {9, 0x04, number, alt, 1, cls, 1, protocol, 0};
}
Bytes VsInterface(uint8_t number) { return {9, 0x04, number, 0, 0, 14, 2, 0, 0}; }
// The version is stored low byte first, so 0x0150 becomes 50 01. The final two bytes announce one
// streaming interface, number 1, which matches VsInterface(1) in Camera.
Bytes VcHeader(uint16_t bcdUvc) {
  return {13,
          0x24,
          1,
          static_cast<uint8_t>(bcdUvc),
          static_cast<uint8_t>(bcdUvc >> 8),
          0x40,
          0,
          0,
          0,
          0,
          0,
          1,
          1};
}
Bytes InputTerminal() { return {8, 0x24, 2, 1, 0x01, 0x02, 0, 0}; }
Bytes Endpoint() { return {7, 0x05, 0x83, 0x03, 0x10, 0x00, 0x08}; }
// The GUID is laid down first and the four header bytes are put in front of it, so the control
// count is at byte 20, the pin count at 21, the sources from 22 and the bitmap size at 22 + pins.
// The length in byte 0 can be set only at the end; one pin and a 3-byte bitmap give 28.
Bytes Unit(uint8_t id, const uint8_t* guid, uint8_t numControls, Bytes bitmap, uint8_t pins = 1) {
  Bytes d(guid, guid + 16);
  d.insert(d.begin(), {0, 0x24, 6, id});
  d.push_back(numControls);
  d.push_back(pins);
  for (uint8_t i = 0; i < pins; ++i) d.push_back(2);
  d.push_back(static_cast<uint8_t>(bitmap.size()));
  d.insert(d.end(), bitmap.begin(), bitmap.end());
  d.push_back(0);  // iExtension
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}
// Control n is bit n - 1 of the bitmap, so 0x07 in the second byte stands for controls 9 to 11.
// The search needs 10 and 11: 0x04 there lacks control 10, and 0x02 lacks control 11.
Bytes CommandUnit(uint8_t id = 4, uint8_t numControls = 24, Bytes bitmap = {0xFF, 0x07, 0x00}) {
  return Unit(id, kExtUnitGuid, numControls, bitmap);
}
Bytes IrUnit() { return Unit(7, kIrExtUnitGuid, 2, {0x03, 0x00}); }

// A configuration descriptor of the given parts, wTotalLength set to their size unless told.
Bytes Config(std::initializer_list<Bytes> parts, int totalLength = -1) {
  Bytes c = {9, 0x02, 0, 0, 2, 1, 0, 0x80, 250};
  for (const Bytes& p : parts) c.insert(c.end(), p.begin(), p.end());
  // A negative length means the true size; a given one lets a test promise more or fewer bytes
  // than it supplies.
  const size_t total = totalLength < 0 ? c.size() : static_cast<size_t>(totalLength);
  c[2] = static_cast<uint8_t>(total);
  c[3] = static_cast<uint8_t>(total >> 8);
  return c;
}

// The damaged variants rely on this order: the input terminal starts at 9 + 8 + 9 + 13 = 39 and
// the unit at 47. Adding a part before them shifts those offsets.
Bytes Camera(Bytes unit, uint16_t bcd = 0x0110, uint8_t protocol = 0) {
  return Config({Iad(0, 2), VcInterface(0, protocol), VcHeader(bcd), InputTerminal(), unit,
                 Endpoint(), VsInterface(1)});
}

struct SearchCase {
  const char* name;
  Bytes config;
  uint8_t interfaceNumber;
  int unit;
  int ir;
  const char* line;  // a trace line the search must write, or nullptr
};

TEST(ExtUnitSearch, DescriptorSets) {
  Bytes cut = Camera(CommandUnit());
  // The full descriptor has 91 bytes and still says so after the cut to 71, which falls inside the
  // unit at 47 to 74.
  cut.resize(cut.size() - 20);  // wTotalLength promises more than there is
  Bytes zeroLength = Camera(CommandUnit());
  zeroLength[9 + 8 + 9 + 13] = 0;  // the input terminal's bLength
  Bytes oneLength = zeroLength;
  oneLength[9 + 8 + 9 + 13] = 1;
  Bytes longUnit = Camera(CommandUnit());
  // 0xF0 is 240, so the unit would end at 287 in a configuration of 91 bytes.
  longUnit[9 + 8 + 9 + 13 + 8] = 0xF0;  // the unit claims to run past the end
  Bytes shortUnit = CommandUnit();
  // 20 bytes are the header and the GUID, so the control count at byte 20 is already outside. The
  // length byte is set to match, which keeps the walk itself in step.
  shortUnit.resize(20);
  shortUnit[0] = 20;
  Bytes manyPins = Unit(4, kExtUnitGuid, 24, {0xFF, 0x07}, 1);
  // With 200 sources the bitmap size would be read at byte 222 of a 27-byte descriptor.
  manyPins[21] = 200;  // the source list would run far past the descriptor
  const size_t validSize = Camera(CommandUnit()).size();

  // Both IR rows ask for interface 0 and find unit 9; the flag is 1 where the association after
  // the units starts at interface 2, and 0 where it starts at 0. A total length of 4000 does no
  // harm while the unit lies within the bytes present, but one of 57 ends 10 bytes into the unit
  // and hides it.
  const std::vector<SearchCase> cases = {
      {"valid", Camera(CommandUnit()), 0, 4, 0, "Check USB Camera Exist"},
      {"UVC 1.5 with a protocol-1 interface", Camera(CommandUnit(), 0x0150, 1), 0, 4, 0, nullptr},
      {"UVC 1.5 needs a protocol-1 interface", Camera(CommandUnit(), 0x0150, 0), 0, -1, 0,
       "can not get pVCInterface"},
      {"UVC 1.1 with a protocol-1 interface", Camera(CommandUnit(), 0x0110, 1), 0, -1, 0, nullptr},
      {"another interface number", Camera(CommandUnit()), 1, -1, 0, "can not get pVCInterface"},
      {"one control only", Camera(CommandUnit(4, 1)), 0, -1, 0,
       "bNumControls=1, bControlSize=3, bmControls[0]=255, bmControls[1]=7"},
      {"control 10 missing", Camera(CommandUnit(4, 24, {0xFF, 0x04})), 0, -1, 0,
       "Invalid KV extension unit definition"},
      {"control 11 missing", Camera(CommandUnit(4, 24, {0xFF, 0x02})), 0, -1, 0,
       "Invalid KV extension unit definition"},
      {"a one-byte control bitmap", Camera(CommandUnit(4, 24, {0xFF})), 0, -1, 0,
       "bNumControls=24, bControlSize=1, bmControls[0]=255, bmControls[1]=0"},
      {"no command unit", Camera(IrUnit()), 0, -1, 0, "No KV extension unit found"},
      {"the IR unit first skips the first association",
       Config({Iad(0, 2), VcInterface(0, 0), VcHeader(0x0110), IrUnit(), CommandUnit(9), Endpoint(),
               Iad(2, 2)}),
       0, 9, 1, "Check IR Camera Exist"},
      {"the IR unit first, own association next",
       Config({Iad(2, 2), VcInterface(0, 0), VcHeader(0x0110), IrUnit(), CommandUnit(9), Endpoint(),
               Iad(0, 2)}),
       0, 9, 0, "Find IR Camera Extension Unit"},
      {"a unit after the class-specific run is not searched",
       Config({Iad(0, 2), VcInterface(0, 0), VcHeader(0x0110), Endpoint(), CommandUnit()}), 0, -1,
       0, "No KV extension unit found"},
      {"wTotalLength beyond the bytes read", cut, 0, -1, 0, nullptr},
      {"wTotalLength that cuts the unit off",
       Config({Iad(0, 2), VcInterface(0, 0), VcHeader(0x0110), InputTerminal(), CommandUnit()},
              9 + 8 + 9 + 13 + 8 + 10),
       0, -1, 0, "No KV extension unit found"},
      {"wTotalLength larger than the descriptor",
       Config({Iad(0, 2), VcInterface(0, 0), VcHeader(0x0110), InputTerminal(), CommandUnit()},
              4000),
       0, 4, 0, nullptr},
      {"a zero bLength ends the walk", zeroLength, 0, -1, 0, nullptr},
      {"a bLength of 1 ends the walk", oneLength, 0, -1, 0, nullptr},
      {"a unit longer than the configuration", longUnit, 0, -1, 0, nullptr},
      {"a unit cut after its GUID", Camera(shortUnit), 0, -1, 0,
       "Invalid KV extension unit definition"},
      {"a source list past the descriptor", Camera(manyPins), 0, -1, 0,
       "Invalid KV extension unit definition"},
      {"nothing", {}, 0, -1, 0, nullptr},
      {"one byte", {9}, 0, -1, 0, nullptr},
      {"a short interface descriptor", Config({Iad(0, 2), {5, 0x04, 0, 0, 1}, VcHeader(0x0110)}), 0,
       -1, 0, "Continue to find next interface descriptor - condition4"},
  };
  ASSERT_GT(validSize, 0u);
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    CTraceRecorder trace;
    // No row expects -5, so the search must set the flag even for empty input.
    int ir = -5;
    // A copy of exactly the bytes given, so that a read past them is caught by the sanitizers.
    std::vector<uint8_t> exact(c.config);
    EXPECT_EQ(FindExtensionUnit(exact, &ir, c.interfaceNumber), c.unit);
    EXPECT_EQ(ir, c.ir);
    if (c.line) {
      EXPECT_TRUE(trace.Has(c.line));
    }
  }
}

TEST(ExtUnitSearch, TraceOfAValidSearch) {
  CTraceRecorder trace;
  const Bytes config = Camera(CommandUnit());
  int ir = 0;
  ASSERT_EQ(FindExtensionUnit(config, &ir, 0), 4);
  const std::vector<std::string> expected = {
      "Continue to find next interface descriptor - condition1",  // configuration
      "Continue to find next interface descriptor - condition1",  // association
      "Continue to find next interface descriptor - condition1",  // interface
      "Continue to find next interface descriptor - condition3",
      "Continue to find next interface descriptor - condition3",
      "Find UVC Camera Extension Unit",
      "Check Whether exist IR",
      "Check USB Camera Exist",
  };
  // The whole list is compared, so an added, missing or reordered trace line fails the test.
  EXPECT_EQ(trace.lines, expected);
}

TEST(ExtUnitSearch, FirstGenerationSearchByVendor) {
  const uint8_t lo = static_cast<uint8_t>(kControllerVendorId);
  const uint8_t hi = static_cast<uint8_t>(kControllerVendorId >> 8);
  struct Case {
    const char* name;
    Bytes config;
    int unit;
  };
  // The unit ID is byte 3 and the vendor ID bytes 4 and 5, low byte first, so a descriptor needs
  // at least 6 bytes; the 5-byte row has just the low half and must not match.
  const std::vector<Case> cases = {
      {"subtype 8", Config({VcInterface(0, 0), VcHeader(0x0100), {6, 0x24, 8, 3, lo, hi}}), 3},
      {"subtype 9", Config({VcInterface(0, 0), VcHeader(0x0100), {7, 0x24, 9, 5, lo, hi, 0}}), 5},
      {"another vendor", Config({VcInterface(0, 0), {6, 0x24, 8, 3, 0x34, 0x12}}), -1},
      {"another subtype", Config({VcInterface(0, 0), {6, 0x24, 6, 3, lo, hi}}), -1},
      {"too short for the vendor ID", Config({VcInterface(0, 0), {5, 0x24, 8, 3, lo}}), -1},
      {"only the first interface counts",
       Config({VcInterface(0, 0), Endpoint(), VcInterface(1, 0), {6, 0x24, 8, 3, lo, hi}}), -1},
      {"no interface", Config({{6, 0x24, 8, 3, lo, hi}}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindExtensionUnitByVendor(c.config), c.unit);
  }
}

TEST(ExtUnitSearch, ConfigurationDescriptorIsReadByItsTotalLength) {
  CFakeUsbDevice device;
  const Bytes config = Camera(CommandUnit());
  // The fake hands out its stream in order and does not start again, so the 9 header bytes are
  // queued once for the first request and again as part of the full descriptor.
  device.inStream = Bytes(config.begin(), config.begin() + 9);
  device.inStream.insert(device.inStream.end(), config.begin(), config.end());
  std::vector<uint8_t> read;
  ASSERT_EQ(ReadConfigurationDescriptor(device, &read), 0u);
  EXPECT_EQ(read, config);
  ASSERT_EQ(device.transfers.size(), 2u);
  // Descriptor type 2 (configuration) in the high byte, index 0 in the low byte.
  EXPECT_EQ(device.transfers[0].value, 0x0200);
  EXPECT_EQ(device.transfers[0].length, 9);
  EXPECT_EQ(device.transfers[1].length, config.size());
}

}  // namespace
