/*
 * Reads a configuration area descriptor by descriptor, or builds a new one, over one byte buffer
 * and one cursor. Reading runs Load, ReadHeader, then WalkArea, which asks Next for a parsed
 * descriptor and falls back on Skip for one that Next refuses; this works because a refusal leaves
 * the cursor where it was. Building runs Begin, Append for each descriptor, then Finish, which
 * fills in what depends on the final layout: code offset, header and checksums. Begin takes over
 * values that ReadHeader found, so the source must have been read first.
 */
#include "image/ConfigArea.h"

#include <algorithm>

#include "image/ChipModels.h"
#include "image/Crc32.h"
#include "image/DescDataBlocks.h"
#include "image/DescFixedFields.h"
#include "image/DescriptorFactory.h"

CConfigArea::CConfigArea() = default;

void CConfigArea::Load(std::span<const uint8_t> bytes) {
  m_available = std::min(bytes.size(), kAreaSize);
  m_work.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(m_available));
  m_cursor = 6;
  m_loaded = true;
  m_hwVersionDone = m_eepInfoDone = m_eepPresent = false;
  m_codeOffsetField.reset();
  m_code.clear();
}

// A repeated call parses the header afresh, which brings back the stored count. The else branches
// then take off the leading descriptors already consumed, so the count covers only what lies from
// the cursor on: a stored 9 with both found ends as 7 each time.
CDescGlobal* CConfigArea::ReadHeader() {
  if (!m_loaded || !m_header.Parse(Bytes())) return nullptr;
  const CByteView bytes = Bytes();

  if (!m_hwVersionDone) {
    // The second word is kept whatever the first descriptor is.
    m_secondVersionWord = bytes.U16(m_cursor + 4);
    auto h = ReadDescHeader(bytes.Sub(m_cursor, 6));
    if (h && h->length == 6 && h->type == kDescHWAPVersion) {
      --m_header.m_count;
      m_cursor += 6;
      m_hwVersionDone = true;
    }
  } else {
    --m_header.m_count;
  }

  if (!m_eepInfoDone) {
    m_eepPresent = false;
    auto h = ReadDescHeader(bytes.Sub(m_cursor, 3));
    if (h && h->length == 3 && h->type == kDescEEPInfo) {
      m_eepValue = bytes.U8(m_cursor + 2);
      m_eepPresent = true;
      --m_header.m_count;
      m_cursor += 3;
      m_eepInfoDone = true;
    }
  } else {
    --m_header.m_count;
  }
  return &m_header;
}

// Null stands both for the end of the descriptors and for one that cannot be given; the caller
// tells them apart by comparing the cursor with the total length.
std::unique_ptr<CDescriptor> CConfigArea::Next() {
  if (!m_loaded || m_cursor >= m_available || m_cursor >= m_header.m_totalLength) return nullptr;
  const CByteView bytes = Bytes();
  auto h = ReadDescHeader(bytes.Sub(m_cursor, m_available - m_cursor), m_header.m_chipId);
  if (!h || !bytes.Has(m_cursor, h->total)) return nullptr;

  auto descriptor = CreateDescriptor(h->type, m_header.m_chipId);
  if (!descriptor || !descriptor->Parse(bytes.Sub(m_cursor, h->total))) return nullptr;

  if (auto* codeInfo = dynamic_cast<CDescCodeInfo*>(descriptor.get())) {
    // The block lies after the descriptors; it must be inside the bytes the area really has.
    CByteView block = bytes.Sub(codeInfo->CodeOffset(), codeInfo->CodeLength());
    if (block.Size() != codeInfo->CodeLength()) return nullptr;
    codeInfo->SetBlock(block.Span());
    m_code.assign(block.Span().begin(), block.Span().end());
  }
  m_cursor += h->total;
  return descriptor;
}

// Checks against the loaded bytes only, since WalkArea also steps past the total length. The span
// handed back points into m_work and holds until the next Load or Begin.
bool CConfigArea::Skip(CSkipped* skipped) {
  if (!m_loaded || m_cursor >= m_available) return false;
  const CByteView bytes = Bytes();
  auto h = ReadDescHeader(bytes.Sub(m_cursor, m_available - m_cursor), m_header.m_chipId);
  if (!h || !bytes.Has(m_cursor, h->total)) return false;
  if (skipped) {
    skipped->bytes = bytes.Sub(m_cursor, h->total).Span();
    skipped->insideArea = m_cursor < m_header.m_totalLength;
  }
  m_cursor += h->total;
  return true;
}

bool CConfigArea::Begin(const CConfigArea& source, bool versionFlag) {
  // The source has to be another object: from refers to its header, which would otherwise be reset
  // before its fields are copied.
  const CDescGlobal& from = source.Header();
  m_header = CDescGlobal();
  m_header.m_storageKind = from.m_storageKind;
  m_header.m_signature = kConfigSignature;
  m_header.m_optionBits = from.m_optionBits;
  m_header.m_chipId = from.m_chipId;
  // The total length includes the header, so it starts equal to the cursor, and Append moves both
  // by the same amount.
  m_header.m_totalLength = 6;
  m_header.m_count = 0;
  m_work.assign(kAreaSize, 0xFF);
  m_available = kAreaSize;
  m_cursor = 6;
  m_loaded = true;
  m_code.clear();
  m_codeOffsetField.reset();
  m_finishedLength = 0;
  if (!versionFlag) return true;

  CDescHWAPVersion version;
  version.m_modelCode = ModelCodeOfChip(m_header.m_chipId);
  // A source word of 0 counts as absent and is replaced.
  version.m_secondWord = source.SecondVersionWord() ? source.SecondVersionWord() : 0x1060;
  if (!Append(version)) return false;
  if (source.HasEEPInfo()) {
    CDescEEPInfo eep;
    eep.m_value = source.EEPValue();
    if (!Append(eep)) return false;
  }
  return true;
}

bool CConfigArea::Append(CDescriptor& descriptor) {
  if (!m_loaded || m_cursor > m_work.size()) return false;
  std::span<uint8_t> out(m_work.data() + m_cursor, m_work.size() - m_cursor);
  if (!descriptor.Serialize(out)) return false;
  // The bytes are already written when the limits are checked. A refusal leaves cursor, length and
  // count alone, so the next Append overwrites them.
  const size_t written = descriptor.TotalLength();
  // The total length and the count are 16 and 8 bits wide in the header.
  if (written > out.size() || m_header.m_totalLength + written > 0xFFFF || m_header.m_count >= 0xFF)
    return false;

  if (auto* cache = dynamic_cast<CDescSmallCachecode*>(&descriptor))
    cache->PlaceAt(out.data(), static_cast<uint16_t>(m_cursor + 8));
  if (auto* codeInfo = dynamic_cast<CDescCodeInfo*>(&descriptor)) {
    m_code = codeInfo->Block();
    // The code offset is unknown until the last descriptor is in, so only the position of its
    // field is kept for Finish.
    m_codeOffsetField = m_cursor + 2;
  }
  m_cursor += written;
  m_header.m_totalLength = static_cast<uint16_t>(m_header.m_totalLength + written);
  ++m_header.m_count;
  return true;
}

bool CConfigArea::Finish(std::span<uint8_t> out) {
  if (!m_loaded || m_work.size() < 6) return false;
  const bool checksum = ChipHasChecksum(m_header.m_chipId);
  const size_t checksumAt = m_cursor;
  CDescCRC crc;
  // The CRC descriptor goes in first with zero sums, because its 10 bytes shift the code block and
  // enter the header's length and count.
  if (checksum && !Append(crc)) return false;

  if (m_codeOffsetField) {
    if (!FitsIn(m_cursor, m_code.size(), m_work.size()) || m_cursor > 0xFFFF) return false;
    PutU16(&m_work[*m_codeOffsetField], static_cast<uint16_t>(m_cursor));
    std::copy(m_code.begin(), m_code.end(), m_work.begin() + m_cursor);
  }
  if (!m_header.Serialize(std::span<uint8_t>(m_work.data(), 6))) return false;

  if (checksum) {
    // The area sum covers the header and the patched code offset, so both must be in place. With
    // checksumAt 100 the total is 110, the code starts at 110 and the first 100 bytes are summed.
    crc.m_areaSum = Crc32(m_work.data(), m_header.m_totalLength - 10u, 0);
    crc.m_codeSum = m_code.empty() ? 0 : Crc32(m_code.data(), m_code.size(), 0);
    if (!crc.Serialize(std::span<uint8_t>(m_work.data() + checksumAt, 10))) return false;
  }

  const size_t length = m_header.m_totalLength + (m_codeOffsetField ? m_code.size() : 0);
  if (length > out.size()) return false;
  std::copy_n(m_work.begin(), length, out.begin());
  m_finishedLength = length;
  return true;
}

CWalkResult WalkArea(
    CConfigArea& area,
    const std::function<bool(std::unique_ptr<CDescriptor>, size_t offset)>& onDescriptor,
    const std::function<bool(const CSkipped&, size_t offset)>& onSkipped) {
  // Signed, because an area may hold more descriptors than its count says, which takes this below
  // zero.
  int32_t remaining = area.Header().m_count;
  const size_t total = area.Header().m_totalLength;
  for (;;) {
    const size_t at = area.Cursor();
    if (auto descriptor = area.Next()) {
      if (!onDescriptor(std::move(descriptor), at)) return CWalkResult::kStopped;
      --remaining;
      continue;
    }
    // Below the total length every byte belongs to a descriptor, whatever the count says: one
    // that its class refuses is stepped over, and must end inside the area. Past it, the count
    // alone decides how many more steps are taken.
    const bool inside = at < total;
    // If the count is 5 but only three descriptors lie below the total length, remaining is 2 here
    // and two more steps follow.
    if (!inside && remaining < 1) return CWalkResult::kDone;
    CSkipped skipped;
    if (!area.Skip(&skipped)) return CWalkResult::kCorrupted;
    // With a total of 100, a refused descriptor at 90 may take 10 bytes; 12 is corruption.
    if (inside && skipped.bytes.size() > total - at) return CWalkResult::kCorrupted;
    if (onSkipped && !onSkipped(skipped, at)) return CWalkResult::kStopped;
    --remaining;
  }
}
