#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/ByteSpan.h"

// Descriptor type codes that the rest of the system names.
enum DescType : uint8_t {
  kDescStringManu = 1,
  kDescStringSN = 3,
  kDescVIDPID = 4,
  kDescSysConfig = 5,
  kDescStringIAD = 7,
  kDescEEPInfo = 8,
  kDescCodeInfo = 15,
  kDescCFG = 26,
  kDescCRC = 31,
  kDescSmallCachecode = 39,
  kDescHWAPVersion = 47,
  kDescIspFWVariable = 56,
};

// A length field of 1023 on these types means bytes 2..3 hold the real total length: the
// types 26 and 39, which are always written so.
bool IsExtendedType(uint8_t type);

// Whether the family of chipId reads type 56 with CDescIspFWVariable_7324, the one class that
// puts that type in the extended form (chip identifiers 2 and 8 to 13). In every other family
// a type-56 length field of 1023 is a plain length.
bool ChipExtendsType56(uint8_t chipId);

// The 2-byte descriptor header, with the real length of the extended form decoded.
struct CDescHeader {
  uint16_t length = 0;  // the 10-bit length field
  uint8_t type = 0;
  bool extended = false;
  uint16_t total = 0;  // bytes the descriptor takes, header included
};

// The header at the start of bytes; none when it is not all there, or when it names a length
// that could never hold its own header (0 or 1, or an extended length below 4): such a
// descriptor can be neither parsed nor stepped over. This reads the extended form of the types
// 26 and 39 only.
std::optional<CDescHeader> ReadDescHeader(CByteView bytes);
// The same as an area of chipId reads it: type 56 too where that family decodes its extended
// form.
std::optional<CDescHeader> ReadDescHeader(CByteView bytes, uint8_t chipId);

// One typed record of the configuration area. Parse reads from the descriptor's first byte,
// with the view ending where the area's bytes end; Serialize writes at the output position
// into no more than the room given.
//
// A descriptor read from an image keeps its source bytes. Where a class would write back
// something other than what it read (a length it does not write, a type it does not know),
// it writes the source bytes instead, so a rebuild changes only what it means to change.
class CDescriptor {
 public:
  virtual ~CDescriptor() = default;

  virtual bool Parse(CByteView bytes);
  virtual bool Serialize(std::span<uint8_t> out);
  // The length of register data held; 0 for every class but one.
  virtual uint16_t DataLength() const { return 0; }
  virtual const char* ClassName() const = 0;

  uint8_t Type() const { return m_type; }
  uint8_t SubType() const { return m_subType; }
  uint16_t Length() const { return m_length; }
  uint16_t ExtLength() const { return m_extLength; }
  bool IsExtended() const { return m_extended; }
  // Bytes the descriptor takes (as read, or as last written).
  size_t TotalLength() const { return m_extended ? m_extLength : m_length; }
  bool Present() const { return m_present != 0; }
  bool CarriesSource() const { return m_carrySource; }
  std::span<const uint8_t> Source() const { return m_source; }

 protected:
  // Writes the class's own fields; out holds the room left.
  virtual bool SerializeFields(std::span<uint8_t> out) = 0;

  bool ReadHeader(CByteView bytes);
  // Sets length and type for a descriptor of total bytes and writes the 2-byte header. A total
  // of 1023 still fits the 10-bit field and is written so, except on the types always written
  // in the extended form; a longer one takes the extended form (bytes 2..3), which only those
  // types and a class that decodes it for type 56 can carry.
  bool WriteHeader(std::span<uint8_t> out, size_t total, uint8_t type);
  // The extended header whatever the length (types 26 and 39 are always written so).
  bool WriteExtendedHeader(std::span<uint8_t> out, size_t total, uint8_t type);
  bool TakesExtendedForm(uint8_t type) const {
    return IsExtendedType(type) || (m_extendsType56 && type == kDescIspFWVariable);
  }
  // Stops writing back a changed descriptor as its source.
  void Modified() { m_carrySource = false; }

  uint16_t m_payloadLength = 0;
  uint8_t m_present = 0;
  uint16_t m_length = 0;
  uint16_t m_extLength = 0;
  uint8_t m_type = 0;
  uint8_t m_subType = 0;
  bool m_extended = false;
  bool m_carrySource = false;
  // Set by the class that reads type 56 in the extended form.
  bool m_extendsType56 = false;
  std::vector<uint8_t> m_source;
};

// The 6-byte area header treated as a descriptor.
class CDescGlobal : public CDescriptor {
 public:
  bool Parse(CByteView bytes) override;
  const char* ClassName() const override { return "CDescGlobal"; }

  uint8_t m_storageKind = 0;
  uint8_t m_signature = 0;
  uint8_t m_optionBits = 0;  // 3 bits
  uint8_t m_chipId = 0;      // 5 bits
  uint16_t m_totalLength = 0;
  int32_t m_count = 0;  // signed: the walk counts it down past 0

 protected:
  bool SerializeFields(std::span<uint8_t> out) override;
};

inline constexpr uint8_t kConfigSignature = 0xA5;

// A descriptor whose type the factory does not know for the chip identifier. It is written
// back exactly as it was read.
class CDescDummy : public CDescriptor {
 public:
  bool Parse(CByteView bytes) override;
  const char* ClassName() const override { return "CDescDummy"; }

 protected:
  bool SerializeFields(std::span<uint8_t>) override { return false; }
};
