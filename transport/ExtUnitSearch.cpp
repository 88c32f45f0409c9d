#include "transport/ExtUnitSearch.h"

#include <cstring>

#include "base/Trace.h"
#include "base/VendorIdentity.h"

namespace {

constexpr uint8_t kConfigurationType = 0x02;
constexpr uint8_t kInterfaceType = 0x04;
constexpr uint8_t kInterfaceAssociationType = 0x0B;
constexpr uint8_t kClassInterfaceType = 0x24;
constexpr uint8_t kVcHeader = 1;
constexpr uint8_t kVcExtensionUnit = 6;
constexpr uint8_t kVideoClass = 14;
constexpr uint8_t kVideoControlSubclass = 1;
constexpr uint16_t kUvc15 = 0x0150;

// One descriptor inside the checked bounds: every byte below size is readable.
struct Descriptor {
  const uint8_t* data;
  size_t size;
  uint8_t type() const { return data[1]; }
  // A field of the descriptor, or fallback when the descriptor is too short to hold it.
  uint8_t At(size_t offset, uint8_t fallback = 0) const {
    return offset < size ? data[offset] : fallback;
  }
  bool Holds(size_t bytes) const { return size >= bytes; }
};

// Walks the descriptors of a configuration: within the bytes given and the configuration's
// wTotalLength, and each descriptor within its own bLength. A length below 2 or a descriptor
// running past the end ends the walk.
class CDescriptorWalk {
 public:
  explicit CDescriptorWalk(std::span<const uint8_t> config) : m_data(config.data()) {
    m_end = config.size();
    if (config.size() >= 4 && config[1] == kConfigurationType) {
      const size_t total = config[2] | config[3] << 8;
      if (total < m_end) m_end = total;
    }
  }
  // The descriptor at the current position, or false at the end of the walk.
  bool Next(Descriptor* out) {
    if (m_pos + 2 > m_end) return false;
    const size_t length = m_data[m_pos];
    if (length < 2 || m_pos + length > m_end) {
      m_pos = m_end;
      return false;
    }
    *out = {m_data + m_pos, length};
    m_pos += length;
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_end = 0;
  size_t m_pos = 0;
};

// The first video-control header tells whether the camera speaks UVC 1.5.
bool IsUvc15(std::span<const uint8_t> config) {
  CDescriptorWalk walk(config);
  Descriptor d;
  while (walk.Next(&d)) {
    if (d.type() != kClassInterfaceType) {
      DebugTrace("Continue to find next interface descriptor - condition1\n");
    } else if (d.At(2) != kVcHeader) {
      DebugTrace("Continue to find next interface descriptor - condition2\n");
    } else {
      return d.Holds(5) && (d.At(3) | d.At(4) << 8) == kUvc15;
    }
  }
  return false;
}

bool IsVideoControlInterface(const Descriptor& d, uint8_t number, bool uvc15) {
  return d.Holds(9) && d.At(2) == number && d.At(3) == 0 && d.At(5) == kVideoClass &&
         d.At(6) == kVideoControlSubclass && d.At(7) == (uvc15 ? 1 : 0);
}

bool HasGuid(const Descriptor& d, const uint8_t* guid) {
  return d.Holds(20) && std::memcmp(d.data + 4, guid, 16) == 0;
}

// Controls 10 and 11 are bits 1 and 2 of the second bitmap byte, which follows the source-ID
// list and the bitmap size.
bool IsValidCommandUnit(const Descriptor& d) {
  const uint8_t numControls = d.At(20);
  const size_t pins = d.At(21);
  const size_t sizeAt = 22 + pins;
  const uint8_t controlSize = d.At(sizeAt);
  const bool bitmapWhole = d.Holds(22) && d.Holds(sizeAt + 1 + controlSize);
  const uint8_t bm0 = bitmapWhole && controlSize > 0 ? d.At(sizeAt + 1) : 0;
  const uint8_t bm1 = bitmapWhole && controlSize > 1 ? d.At(sizeAt + 2) : 0;
  if (bitmapWhole && numControls > 1 && controlSize > 1 && (bm1 & 0x06) == 0x06) return true;
  DebugTrace("Invalid KV extension unit definition\n");
  DebugTrace("bNumControls=%d, bControlSize=%d, bmControls[0]=%d, bmControls[1]=%d\n", numControls,
             controlSize, bm0, bm1);
  return false;
}

// The IR flag: the camera's own function is the first interface association (after the IR
// function's, when the IR unit came first); a different first interface means the IR camera.
int IrFlag(std::span<const uint8_t> config, uint8_t number, bool irUnitFirst) {
  DebugTrace("Check Whether exist IR\n");
  CDescriptorWalk walk(config);
  Descriptor d;
  bool skip = irUnitFirst;
  while (walk.Next(&d)) {
    if (d.type() != kInterfaceAssociationType || !d.Holds(4)) continue;
    if (skip) {
      DebugTrace("Continue to find next interface descriptor - condition6\n");
      skip = false;
      continue;
    }
    if (d.At(2) == number) {
      DebugTrace("Check USB Camera Exist\n");
      return 0;
    }
    DebugTrace("Check IR Camera Exist\n");
    return 1;
  }
  return 0;
}

}  // namespace

int FindExtensionUnit(std::span<const uint8_t> config, int* irFlag, uint8_t interfaceNumber) {
  if (irFlag) *irFlag = 0;
  const bool uvc15 = IsUvc15(config);

  CDescriptorWalk walk(config);
  Descriptor d;
  bool found = false;
  while (!found && walk.Next(&d)) {
    if (d.type() != kInterfaceType) {
      DebugTrace("Continue to find next interface descriptor - condition3\n");
    } else if (!IsVideoControlInterface(d, interfaceNumber, uvc15)) {
      DebugTrace("Continue to find next interface descriptor - condition4\n");
    } else {
      found = true;
    }
  }
  if (!found) {
    DebugTrace("can not get pVCInterface\n");
    return -1;
  }

  bool irUnitFirst = false;
  while (walk.Next(&d) && d.type() == kClassInterfaceType) {
    if (d.At(2) != kVcExtensionUnit) continue;
    if (HasGuid(d, kExtUnitGuid)) {
      DebugTrace("Find UVC Camera Extension Unit\n");
      if (!IsValidCommandUnit(d)) return -1;
      const int ir = IrFlag(config, interfaceNumber, irUnitFirst);
      if (irFlag) *irFlag = ir;
      return d.At(3);
    }
    if (HasGuid(d, kIrExtUnitGuid)) {
      DebugTrace("Find IR Camera Extension Unit\n");
      irUnitFirst = true;
    }
  }
  DebugTrace("No KV extension unit found\n");
  return -1;
}

int FindExtensionUnitByVendor(std::span<const uint8_t> config) {
  IsUvc15(config);
  CDescriptorWalk walk(config);
  Descriptor d;
  bool found = false;
  while (!found && walk.Next(&d)) found = d.type() == kInterfaceType;
  if (found) {
    while (walk.Next(&d) && d.type() == kClassInterfaceType) {
      const uint8_t subtype = d.At(2);
      if ((subtype == 8 || subtype == 9) && d.Holds(6) &&
          (d.At(4) | d.At(5) << 8) == kControllerVendorId) {
        return d.At(3);
      }
    }
  }
  DebugTrace("No KV extension unit found\n");
  return -1;
}
