#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "image/Descriptor.h"

// The members of the catalogue that this system never looks into: each is a name, the length
// it always writes (0 when it writes the length of the payload it holds) and the largest
// payload its buffer holds.
struct CDescLayoutInfo {
  const char* name;
  uint16_t fixedLength;
  uint16_t maxPayload;
};

const CDescLayoutInfo* FindDescLayout(std::string_view name);
std::span<const CDescLayoutInfo> AllDescLayouts();

// A descriptor of one of those layouts. Its payload is kept as read and written back byte for
// byte, under the type code it was read with.
class CDescLayout : public CDescriptor {
 public:
  CDescLayout(const CDescLayoutInfo& info, uint8_t type);
  bool Parse(CByteView bytes) override;
  const char* ClassName() const override { return m_info->name; }
  const CDescLayoutInfo& Info() const { return *m_info; }

 protected:
  bool SerializeFields(std::span<uint8_t> out) override;

 private:
  const CDescLayoutInfo* m_info;
  std::vector<uint8_t> m_payload;
};
