#pragma once

#include <vector>

#include "image/DescFixedFields.h"

// Code information (type 15): where the code block that follows the descriptor list lies. The
// area reader hands the object a copy of the block; the rebuild places it after the last
// descriptor and rewrites the offset.
class CDescCodeInfo : public CDescFixedLength {
 public:
  static constexpr size_t kMaxBlock = 131072;

  CDescCodeInfo() : CDescFixedLength(kDescCodeInfo, 6) {}
  const char* ClassName() const override { return "CDescCodeInfo"; }
  bool Serialize(std::span<uint8_t> out) override;

  uint16_t CodeOffset() const { return m_codeOffset; }
  uint16_t CodeLength() const { return m_codeLength; }
  bool HasBlock() const { return m_hasBlock; }
  const std::vector<uint8_t>& Block() const { return m_block; }
  // A block longer than the 16-bit length field can name is refused.
  bool SetBlock(std::span<const uint8_t> block);

 protected:
  void ReadFields(const uint8_t* d) override;
  void WriteFields(uint8_t* d) const override;

 private:
  uint16_t m_codeOffset = 0;
  uint16_t m_codeLength = 0;
  bool m_hasBlock = false;
  std::vector<uint8_t> m_block;
};

// Small cache code (type 39): always in the extended form, its data inline from byte 8.
// Layout 0 keeps the data length in bytes 6..7; layout 5 keeps there the offset just past the
// data, or 0xFFFF when the descriptor has no reserve after its data.
class CDescSmallCachecode : public CDescriptor {
 public:
  static constexpr size_t kMaxData = 8192;

  explicit CDescSmallCachecode(uint8_t layout = 0);
  bool Parse(CByteView bytes) override;
  bool Serialize(std::span<uint8_t> out) override;
  const char* ClassName() const override {
    return m_subType == 5 ? "CDescSmallCachecode_7361" : "CDescSmallCachecode";
  }

  const std::vector<uint8_t>& Data() const { return m_data; }
  uint16_t DataOffset() const { return m_dataOffset; }
  bool HasReserve() const { return m_hasReserve; }
  size_t ReserveSize() const { return m_reserveSize; }
  bool SetData(std::span<const uint8_t> data);
  // The offsets that depend on where the descriptor was written (written: its first byte).
  void PlaceAt(uint8_t* written, uint16_t dataOffset);

 protected:
  bool SerializeFields(std::span<uint8_t> out) override;

 private:
  uint16_t m_dataOffset = 0;
  bool m_hasData = false;
  std::vector<uint8_t> m_data;
  bool m_hasReserve = false;
  size_t m_reserveSize = 0;        // layout 5
  std::vector<uint8_t> m_trailer;  // layout 0: bytes after the data up to the total length
};

// Configuration block (type 26): extended form, bytes 4..5 the data length, data from byte 6.
class CDescCFG_7324 : public CDescriptor {
 public:
  static constexpr size_t kMaxData = 65529;

  CDescCFG_7324() { m_type = kDescCFG; }
  bool Parse(CByteView bytes) override;
  const char* ClassName() const override { return "CDescCFG_7324"; }
  const std::vector<uint8_t>& Data() const { return m_data; }

 protected:
  bool SerializeFields(std::span<uint8_t> out) override;

 private:
  std::vector<uint8_t> m_data;
};
