#pragma once

#include <vector>

#include "image/Descriptor.h"

// A raw payload written back at the length it holds; refused when it exceeds the class's
// buffer.
class CDescPayload : public CDescriptor {
 public:
  CDescPayload(uint8_t type, size_t maxPayload) : m_maxPayload(maxPayload) { m_type = type; }
  bool Parse(CByteView bytes) override;
  const std::vector<uint8_t>& Payload() const { return m_payload; }
  bool SetPayload(std::span<const uint8_t> payload);

 protected:
  bool SerializeFields(std::span<uint8_t> out) override;
  size_t m_maxPayload;
  std::vector<uint8_t> m_payload;
};

// A gamma curve of up to 15 one-byte points.
class CDescIspGamma : public CDescPayload {
 public:
  static constexpr size_t kMaxPoints = 15;
  explicit CDescIspGamma(const char* name = "CDescIspGamma");
  const char* ClassName() const override { return m_name; }

 private:
  const char* m_name;
};

// Firmware variables: a run of 3-byte entries, in the extended form once the payload reaches
// 1021 bytes.
class CDescIspFWVariable_7324 : public CDescPayload {
 public:
  static constexpr size_t kMaxPayload = 8194;
  CDescIspFWVariable_7324() : CDescPayload(kDescIspFWVariable, kMaxPayload) {
    m_extendsType56 = true;
  }
  bool Parse(CByteView bytes) override;
  const char* ClassName() const override { return "CDescIspFWVariable_7324"; }
  size_t EntryCount() const { return m_payload.size() / 3; }

 protected:
  bool SerializeFields(std::span<uint8_t> out) override;
};

// Vendor register setting: two single values, a 16-bit value, then register data to the end.
class CDescVendorRegSetting_7357 : public CDescPayload {
 public:
  CDescVendorRegSetting_7357() : CDescPayload(22, 1021) {}
  bool Parse(CByteView bytes) override;
  const char* ClassName() const override { return "CDescVendorRegSetting_7357"; }
  uint16_t DataLength() const override {
    return static_cast<uint16_t>(m_payload.size() >= 4 ? m_payload.size() - 4 : 0);
  }
  uint8_t Value1() const { return m_payload[0]; }
  uint8_t Value2() const { return m_payload[1]; }
  uint16_t Value3() const { return static_cast<uint16_t>(m_payload[2] | (m_payload[3] << 8)); }
};
