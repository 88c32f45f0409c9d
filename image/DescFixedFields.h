#pragma once

#include "image/Descriptor.h"

// A class that always writes the same descriptor length. A shorter source cannot hold its
// fields and is refused; a longer one is parsed but written back as it was read, so the bytes
// after the fields survive a rebuild.
class CDescFixedLength : public CDescriptor {
 public:
  CDescFixedLength(uint8_t type, uint16_t length) : m_fixedType(type), m_fixedLength(length) {
    m_type = type;
    m_length = length;
  }
  bool Parse(CByteView bytes) override;
  uint16_t FixedLength() const { return m_fixedLength; }

 protected:
  bool SerializeFields(std::span<uint8_t> out) override;
  // Fields from byte 2 on; the bytes are there.
  virtual void ReadFields(const uint8_t* d) = 0;
  virtual void WriteFields(uint8_t* d) const = 0;

 private:
  uint8_t m_fixedType;
  uint16_t m_fixedLength;
};

class CDescVIDPID : public CDescFixedLength {
 public:
  CDescVIDPID() : CDescFixedLength(kDescVIDPID, 8) {}
  const char* ClassName() const override { return "CDescVIDPID"; }
  uint16_t m_vid = 0, m_pid = 0, m_rev = 0;

 protected:
  void ReadFields(const uint8_t* d) override;
  void WriteFields(uint8_t* d) const override;
};

class CDescHWAPVersion : public CDescFixedLength {
 public:
  CDescHWAPVersion() : CDescFixedLength(kDescHWAPVersion, 6) {}
  const char* ClassName() const override { return "CDescHWAPVersion"; }
  uint16_t m_modelCode = 0, m_secondWord = 0;

 protected:
  void ReadFields(const uint8_t* d) override;
  void WriteFields(uint8_t* d) const override;
};

class CDescEEPInfo : public CDescFixedLength {
 public:
  CDescEEPInfo() : CDescFixedLength(kDescEEPInfo, 3) {}
  const char* ClassName() const override { return "CDescEEPInfo"; }
  uint8_t m_value = 0;

 protected:
  void ReadFields(const uint8_t* d) override { m_value = d[2]; }
  void WriteFields(uint8_t* d) const override { d[2] = m_value; }
};

class CDescCRC : public CDescFixedLength {
 public:
  CDescCRC() : CDescFixedLength(kDescCRC, 10) {}
  const char* ClassName() const override { return "CDescCRC"; }
  uint32_t m_areaSum = 0, m_codeSum = 0;

 protected:
  void ReadFields(const uint8_t* d) override;
  void WriteFields(uint8_t* d) const override;
};

class CDescSysConfig : public CDescFixedLength {
 public:
  CDescSysConfig();
  const char* ClassName() const override { return "CDescSysConfig"; }

  uint8_t m_b2 = 0, m_b3 = 0, m_b4 = 0;
  uint16_t m_w5 = 0;
  uint8_t m_b7 = 0, m_b8 = 0;
  bool m_flagA = false;
  uint8_t m_valueP = 0;  // 4 bits
  bool m_flagB = false, m_flagC = false;
  uint8_t m_valueQ = 0;  // 4 bits
  uint8_t m_b11 = 0;

 protected:
  void ReadFields(const uint8_t* d) override;
  void WriteFields(uint8_t* d) const override;
};
