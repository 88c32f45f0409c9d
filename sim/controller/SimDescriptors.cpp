/*
 * Builds the USB descriptors as raw bytes from one CSimDescriptorConfig. The configuration
 * descriptor nests the class-specific control and streaming blocks among the standard interface
 * and endpoint descriptors, and its total length and theirs are patched in after the bytes are in
 * place. Order matters, because a host ties class descriptors to the interface or endpoint they
 * follow. The string indices given in the device descriptor are the ones SimStringDescriptor
 * answers.
 */
#include "sim/controller/SimDescriptors.h"

#include <algorithm>
#include <initializer_list>

#include "sim/controller/SimVendorCommand.h"

namespace {

// Units name their source by these IDs, so the configured extension unit ID has to differ from
// both.
constexpr uint8_t kTerminalCamera = 1;
constexpr uint8_t kTerminalOutput = 3;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

// Overwrites two bytes that must already exist, low byte first.
void Set16(std::vector<uint8_t>& out, size_t at, size_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

// Index 0 tells the host there is no such string, which agrees with SimStringDescriptor refusing
// an empty text.
uint8_t StringIndex(const std::string& text, uint8_t index) { return text.empty() ? 0 : index; }

std::vector<uint8_t> VideoControlDescriptors(const CSimDescriptorConfig& c) {
  std::vector<uint8_t> vc;
  // Header; wTotalLength is filled in once the units are in place.
  Append(vc, {13, 0x24, 0x01});
  Put16(vc, c.bcdUvc);
  Put16(vc, 0);
  Put32(vc, 48'000'000);
  Append(vc, {1, 1});
  // Camera input terminal.
  Append(vc, {18, 0x24, 0x02, kTerminalCamera});
  Put16(vc, 0x0201);
  Append(vc, {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  // Without an extension unit in the chain the output terminal takes the camera terminal as its
  // source, and the block comes to 13 + 18 + 6 + 9 = 46 bytes.
  if (c.firstGenerationUnit) {
    Append(vc, {6, 0x24, 0x08, c.extensionUnitId, uint8_t(kControllerVendorId),
                uint8_t(kControllerVendorId >> 8)});
    Append(vc, {9, 0x24, 0x03, kTerminalOutput});
    Put16(vc, 0x0101);
    Append(vc, {0, kTerminalCamera, 0});
    Set16(vc, 5, vc.size());
    return vc;
  }
  // The command extension unit.
  size_t xuLength = 24 + 1 + c.extensionUnitControls.size();
  // 25 fixed bytes plus the control bitmap, so 27 with the default two. The length is a single
  // byte, which limits the bitmap to 230 bytes.
  Append(vc, {uint8_t(xuLength), 0x24, 0x06, c.extensionUnitId});
  vc.insert(vc.end(), std::begin(kCommandUnitGuid), std::end(kCommandUnitGuid));
  Append(vc,
         {c.extensionUnitNumControls, 1, kTerminalCamera, uint8_t(c.extensionUnitControls.size())});
  vc.insert(vc.end(), c.extensionUnitControls.begin(), c.extensionUnitControls.end());
  vc.push_back(0);
  // Output terminal towards the streaming interface.
  Append(vc, {9, 0x24, 0x03, kTerminalOutput});
  Put16(vc, 0x0101);
  Append(vc, {0, c.extensionUnitId, 0});
  Set16(vc, 5, vc.size());
  return vc;
}

std::vector<uint8_t> VideoStreamingClassDescriptors() {
  std::vector<uint8_t> vs;
  Append(vs, {14, 0x24, 0x01, 1});
  Put16(vs, 0);
  Append(vs, {0x81, 0, kTerminalOutput, 0, 0, 0, 1, 0});
  // MJPEG format with one 640x480 frame at 30 frames per second.
  Append(vs, {11, 0x24, 0x06, 1, 1, 1, 1, 0, 0, 0, 0});
  Append(vs, {30, 0x24, 0x07, 1, 0});
  Put16(vs, 640);
  Put16(vs, 480);
  // Lowest and highest bit rate, for 16 bits per pixel at 5 and 30 frames per second, then the
  // largest frame in bytes. Frame intervals count 100 ns units, so 333,333 is about 33.3 ms.
  Put32(vs, 640 * 480 * 16 * 5);
  Put32(vs, 640 * 480 * 16 * 30);
  Put32(vs, 640 * 480 * 2);
  Put32(vs, 333'333);
  vs.push_back(1);
  Put32(vs, 333'333);
  Set16(vs, 4, vs.size());
  return vs;
}

}  // namespace

std::vector<uint8_t> SimDeviceDescriptor(const CSimDescriptorConfig& c) {
  std::vector<uint8_t> d = {18, 0x01};
  Put16(d, 0x0200);
  // Class 0xEF/0x02/0x01: the device groups its interfaces with association descriptors.
  Append(d, {0xEF, 0x02, 0x01, 64});
  Put16(d, c.identity.vendorId);
  Put16(d, c.identity.productId);
  Put16(d, c.identity.bcdDevice);
  Append(d, {StringIndex(c.identity.manufacturer, 1), StringIndex(c.identity.product, 2),
             StringIndex(c.identity.serialNumber, 3), 1});
  return d;
}

std::vector<uint8_t> SimConfigurationDescriptor(const CSimDescriptorConfig& c) {
  std::vector<uint8_t> d = {9, 0x02, 0, 0, 2, 1, 0, 0x80, 250};
  Append(d, {8, 0x0B, kSimVideoControlInterface, 2, 0x0E, 0x03, 0, 2});
  uint8_t protocol = c.bcdUvc == 0x0150 ? 1 : 0;
  Append(d, {9, 0x04, kSimVideoControlInterface, 0, 1, 0x0E, 0x01, protocol, 2});
  auto vc = VideoControlDescriptors(c);
  d.insert(d.end(), vc.begin(), vc.end());
  Append(d, {7, 0x05, 0x83, 0x03, 16, 0, 6});
  Append(d, {5, 0x25, 0x03, 16, 0});
  // Bulk keeps its endpoint in alternate setting 0. Isochronous leaves setting 0 without one, so
  // an idle stream reserves no bandwidth, and adds setting 1.
  Append(d, {9, 0x04, 1, 0, uint8_t(c.bulkStreaming ? 1 : 0), 0x0E, 0x02, 0, 0});
  auto vs = VideoStreamingClassDescriptors();
  d.insert(d.end(), vs.begin(), vs.end());
  if (c.bulkStreaming) {
    Append(d, {7, 0x05, 0x81, 0x02, 0x00, 0x02, 0});
  } else {
    Append(d, {9, 0x04, 1, 1, 1, 0x0E, 0x02, 0, 0});
    // 0x1400 means 1024-byte packets with two additional transactions, up to 3072 bytes per
    // microframe.
    Append(d, {7, 0x05, 0x81, 0x05, 0x00, 0x14, 1});
  }
  // With the default configuration this is 185 bytes.
  Set16(d, 2, d.size());
  return d;
}

std::optional<std::vector<uint8_t>> SimStringDescriptor(const CSimDescriptorConfig& c,
                                                        uint8_t index, uint16_t language) {
  // Answered whatever the language, since the host reads this list to learn which language to ask
  // for.
  if (index == 0)
    return std::vector<uint8_t>{4, 0x03, uint8_t(kSimLanguageId), kSimLanguageId >> 8};
  if (language != kSimLanguageId) return std::nullopt;
  const std::string* text = nullptr;
  if (index == 1) text = &c.identity.manufacturer;
  if (index == 2) text = &c.identity.product;
  if (index == 3) text = &c.identity.serialNumber;
  if (!text || text->empty()) return std::nullopt;
  // The length must fit one byte: 126 units give 254, while 127 would give 256. Longer texts are
  // cut.
  size_t units = std::min<size_t>(text->size(), 126);
  std::vector<uint8_t> d = {uint8_t(2 + 2 * units), 0x03};
  for (size_t i = 0; i < units; ++i) Append(d, {uint8_t((*text)[i]), 0});
  return d;
}
