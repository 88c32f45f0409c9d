/*
 * Builds a firmware image in memory from chained calls. The adding methods encode descriptors and
 * queue them in m_entries; nothing is laid out until Area or Build is called. AreaUpTo then joins
 * the entries behind a six-byte header and fills in the offsets that depend on position, Area adds
 * the checksums over that result, and Build sets the area into patterned code bytes. Both are
 * const, so a builder can be extended and built again.
 */
#include "image/ImageBuilder.h"

#include <algorithm>

#include "image/ByteSpan.h"
#include "image/Crc32.h"

namespace {

// The length counts the two header bytes and has ten bits: the low eight in byte 0, the top two in
// bits 6 and 7 of byte 1. Type 15 with 300 payload bytes has length 302 (0x12E) and starts 0x2E,
// 0x4F. Keep payloads to 1020 bytes: 1021 would give 0xFF, 0xC0 | type, which is how LongForm
// starts.
std::vector<uint8_t> ShortForm(uint8_t type, std::span<const uint8_t> payload) {
  const size_t length = payload.size() + 2;
  std::vector<uint8_t> bytes{static_cast<uint8_t>(length & 0xFF),
                             static_cast<uint8_t>(((length >> 8) << 6) | (type & 0x3F))};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::vector<uint8_t> LongForm(uint8_t type, std::span<const uint8_t> payload) {
  const size_t length = payload.size() + 4;
  std::vector<uint8_t> bytes{0xFF, static_cast<uint8_t>(0xC0 | type), 0, 0};
  // The 16-bit length includes the four header bytes.
  PutU16(&bytes[2], static_cast<uint16_t>(length));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

}  // namespace

CImageBuilder::CImageBuilder(const CImageLayout& layout, uint8_t chipId)
    : m_layout(layout), m_chipId(chipId), m_storageKind(layout.configAddress ? 0x55 : 0x12) {}

CImageBuilder& CImageBuilder::StorageKind(uint8_t kind) {
  m_storageKind = kind;
  return *this;
}
CImageBuilder& CImageBuilder::OptionBits(uint8_t bits) {
  m_optionBits = bits;
  return *this;
}
CImageBuilder& CImageBuilder::ImageSize(size_t size) {
  m_size = size;
  return *this;
}
CImageBuilder& CImageBuilder::Count(uint8_t count) {
  m_count = count;
  return *this;
}
CImageBuilder& CImageBuilder::TotalLength(uint16_t total) {
  m_total = total;
  return *this;
}

CImageBuilder& CImageBuilder::HwVersion(uint16_t modelCode, uint16_t secondWord) {
  uint8_t payload[4];
  PutU16(payload, modelCode);
  PutU16(payload + 2, secondWord);
  return Descriptor(47, payload);
}

CImageBuilder& CImageBuilder::EepInfo(uint8_t value) { return Descriptor(8, {&value, 1}); }

// The inner length byte counts itself and the descriptor type byte, so "ABC" gives 5, 3, 'A', 'B',
// 'C' and a descriptor of 7 bytes. That byte limits the text to 253 characters.
CImageBuilder& CImageBuilder::String(uint8_t type, std::string_view chars, uint8_t descriptorType) {
  std::vector<uint8_t> payload{static_cast<uint8_t>(chars.size() + 2), descriptorType};
  payload.insert(payload.end(), chars.begin(), chars.end());
  return Descriptor(type, payload);
}

CImageBuilder& CImageBuilder::VidPid(uint16_t vid, uint16_t pid, uint16_t rev) {
  uint8_t payload[6];
  PutU16(payload, vid);
  PutU16(payload + 2, pid);
  PutU16(payload + 4, rev);
  return Descriptor(4, payload);
}

CImageBuilder& CImageBuilder::Descriptor(uint8_t type, std::span<const uint8_t> payload) {
  m_entries.push_back({Kind::kPlain, ShortForm(type, payload)});
  return *this;
}

CImageBuilder& CImageBuilder::ExtendedDescriptor(uint8_t type, std::span<const uint8_t> payload) {
  m_entries.push_back({Kind::kPlain, LongForm(type, payload)});
  return *this;
}

CImageBuilder& CImageBuilder::RawDescriptor(std::span<const uint8_t> bytes) {
  m_entries.push_back({Kind::kPlain, {bytes.begin(), bytes.end()}});
  return *this;
}

// The first two payload bytes stay zero until AreaUpTo knows where the descriptor list ends. Only
// one block is held: a second call replaces the bytes but leaves the first descriptor, with its
// old size, in the list.
CImageBuilder& CImageBuilder::CodeBlock(std::span<const uint8_t> block) {
  uint8_t payload[4] = {0, 0, 0, 0};
  PutU16(payload + 2, static_cast<uint16_t>(block.size()));
  m_entries.push_back({Kind::kCodeInfo, ShortForm(15, payload)});
  m_code.assign(block.begin(), block.end());
  return *this;
}

CImageBuilder& CImageBuilder::SmallCache(std::span<const uint8_t> data, uint8_t layout,
                                         std::optional<size_t> reserve) {
  std::vector<uint8_t> payload(4, 0);
  PutU16(&payload[2], layout == 5 ? 0xFFFF : static_cast<uint16_t>(data.size()));
  payload.insert(payload.end(), data.begin(), data.end());
  // A reserve of 0 still counts as given: it adds no bytes, but AreaUpTo then overwrites the
  // 0xFFFF with the offset where the data ends.
  if (layout == 5 && reserve) payload.insert(payload.end(), *reserve, 0xFF);
  Entry entry{Kind::kCache, LongForm(39, payload), layout, layout == 5 && reserve.has_value(),
              data.size()};
  m_entries.push_back(std::move(entry));
  return *this;
}

CImageBuilder& CImageBuilder::ConfigBlock(std::span<const uint8_t> data) {
  std::vector<uint8_t> payload(2);
  PutU16(&payload[0], static_cast<uint16_t>(data.size()));
  payload.insert(payload.end(), data.begin(), data.end());
  return ExtendedDescriptor(26, payload);
}

CImageBuilder& CImageBuilder::Checksum() {
  // Room for two 32-bit sums, which Area fills in once the other bytes are final.
  m_entries.push_back({Kind::kChecksum, ShortForm(31, std::vector<uint8_t>(8, 0))});
  return *this;
}

std::vector<uint8_t> CImageBuilder::AreaUpTo(size_t count) const {
  std::vector<uint8_t> area(6);
  std::vector<size_t> codeOffsetFields;
  for (size_t i = 0; i < count; ++i) {
    const Entry& e = m_entries[i];
    const size_t at = area.size();
    area.insert(area.end(), e.bytes.begin(), e.bytes.end());
    if (e.kind == Kind::kCodeInfo) codeOffsetFields.push_back(at + 2);
    if (e.kind == Kind::kCache) {
      // The data starts after four header and four payload bytes. As the first entry (at = 6) it
      // starts at 14, and with 16 data bytes the reserve starts at 30.
      PutU16(&area[at + 4], static_cast<uint16_t>(at + 8));
      if (e.cacheReserve) PutU16(&area[at + 6], static_cast<uint16_t>(at + 8 + e.cacheDataLength));
    }
  }
  // Taken before the code block is appended, so the header's total covers the header and
  // descriptors only.
  const size_t total = area.size();
  area[0] = m_storageKind;
  area[1] = 0xA5;
  // The chip identifier keeps its low five bits, above three option bits: chip 5 with options 2
  // gives 0x2A.
  area[2] = static_cast<uint8_t>((m_chipId << 3) | (m_optionBits & 7));
  PutU16(&area[3], m_total.value_or(static_cast<uint16_t>(total)));
  area[5] = m_count.value_or(static_cast<uint8_t>(count));
  if (!codeOffsetFields.empty()) {
    // Uses the real end of the list, even when TotalLength has put another value in the header.
    for (size_t field : codeOffsetFields) PutU16(&area[field], static_cast<uint16_t>(total));
    area.insert(area.end(), m_code.begin(), m_code.end());
  }
  return area;
}

std::vector<uint8_t> CImageBuilder::Area() const {
  std::vector<uint8_t> area = AreaUpTo(m_entries.size());
  // Each checksum covers the area bytes before it, as the area would hold them when finished.
  for (size_t i = 0, at = 6; i < m_entries.size(); at += m_entries[i].bytes.size(), ++i) {
    if (m_entries[i].kind != Kind::kChecksum) continue;
    // Read back from the header, so an overriding TotalLength also moves the start of the second
    // sum; the clamp below keeps that start inside the area.
    const size_t total = GetU16(&area[3]);
    const size_t codeAt = std::min(total, area.size());
    // Entries are handled in order, so an earlier checksum is already filled in when a later one
    // sums over it.
    PutU32(&area[at + 2], Crc32(area.data(), at, 0));
    PutU32(&area[at + 6],
           area.size() > codeAt ? Crc32(area.data() + codeAt, area.size() - codeAt, 0) : 0);
  }
  return area;
}

std::vector<uint8_t> CImageBuilder::Build() const {
  const std::vector<uint8_t> area = Area();
  const size_t a = m_layout.configAddress;
  // Large enough for the area or its configured room, whichever is longer, and for the tag if the
  // area is not at 0. Address 0x1000, size 0x200 and tag 0x1FFE give 0x2000 bytes.
  size_t size = std::max<size_t>(a + std::max<size_t>(m_layout.configSize, area.size()),
                                 a ? m_layout.tagAddress + 2 : 0);
  if (m_size) size = *m_size;
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = CodeByte(i);
  // A size set by ImageSize may cut the area short or leave it out, hence the limits on both the
  // fill and the copy.
  if (a < size) {
    const size_t room = std::min(size - a, std::max<size_t>(m_layout.configSize, area.size()));
    std::fill_n(image.begin() + a, room, 0xFF);
    std::copy_n(area.begin(), std::min(area.size(), size - a), image.begin() + a);
  }
  return image;
}
