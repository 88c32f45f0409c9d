/*
 * Carries descriptors whose body is a raw run of bytes. Parse checks the header and copies the
 * payload out, and SerializeFields writes a header computed from the payload's current size, then
 * the payload. Setting a new payload also ends any writing back of source bytes.
 */
#include "image/DescTables.h"

#include <algorithm>

bool CDescPayload::Parse(CByteView bytes) {
  if (!ReadHeader(bytes) || m_extended || m_payloadLength > m_maxPayload) return false;
  m_payload.assign(bytes.Data() + 2, bytes.Data() + 2 + m_payloadLength);
  return true;
}

bool CDescPayload::SetPayload(std::span<const uint8_t> payload) {
  if (payload.size() > m_maxPayload) return false;
  m_payload.assign(payload.begin(), payload.end());
  Modified();
  return true;
}

bool CDescPayload::SerializeFields(std::span<uint8_t> out) {
  if (!WriteHeader(out, m_payload.size() + 2, m_type)) return false;
  std::copy(m_payload.begin(), m_payload.end(), out.begin() + 2);
  return true;
}

CDescIspGamma::CDescIspGamma(const char* name) : CDescPayload(61, kMaxPoints), m_name(name) {
  m_payload = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
}

bool CDescIspFWVariable_7324::Parse(CByteView bytes) {
  if (!ReadHeader(bytes) || m_payloadLength > m_maxPayload) return false;
  const size_t from = m_extended ? 4 : 2;
  m_payload.assign(bytes.Data() + from, bytes.Data() + from + m_payloadLength);
  // The writer picks the form by the payload size; a source in the other form goes back as read.
  m_carrySource = (m_extended != (m_payloadLength >= 1021));
  return true;
}

bool CDescIspFWVariable_7324::SerializeFields(std::span<uint8_t> out) {
  // 1021 payload bytes and a 2-byte header make 1023, the value that marks the extended form for
  // this type; 1020 bytes still go out under the short header.
  const bool extended = m_payload.size() >= 1021;
  const size_t from = extended ? 4 : 2;
  const bool ok = extended ? WriteExtendedHeader(out, m_payload.size() + 4, m_type)
                           : WriteHeader(out, m_payload.size() + 2, m_type);
  if (!ok) return false;
  std::copy(m_payload.begin(), m_payload.end(), out.begin() + from);
  return true;
}

bool CDescVendorRegSetting_7357::Parse(CByteView bytes) {
  // Value1 to Value3 read payload bytes 0 to 3, so a parsed payload needs at least four.
  return CDescPayload::Parse(bytes) && m_payload.size() >= 4;
}
