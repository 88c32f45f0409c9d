#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "image/Descriptor.h"

// Descriptor bytes that Skip stepped over.
struct CSkipped {
  std::span<const uint8_t> bytes;
  bool insideArea = false;  // began below the header's total length: a real descriptor
};

// The configuration area: a 6-byte header, descriptors one after another up to the total
// length, and optionally the code block of the code-information descriptor after them. One
// object reads a source area (Load, ReadHeader, Next/Skip) or builds a new one (Begin, Append,
// Finish).
class CConfigArea {
 public:
  static constexpr size_t kAreaSize = 131072;

  CConfigArea();

  void Load(std::span<const uint8_t> bytes);
  CDescGlobal* ReadHeader();
  std::unique_ptr<CDescriptor> Next();
  bool Skip(CSkipped* skipped = nullptr);

  // Starts a new area with the source's header; with the version flag the hardware version
  // and (when the source had it) the EEPROM information go first.
  bool Begin(const CConfigArea& source, bool versionFlag);
  bool Append(CDescriptor& descriptor);
  // Completes the area and copies it and its code block to out; nothing is written to out
  // when they do not fit.
  bool Finish(std::span<uint8_t> out);

  const CDescGlobal& Header() const { return m_header; }
  size_t Cursor() const { return m_cursor; }
  size_t BytesAvailable() const { return m_available; }
  uint16_t SecondVersionWord() const { return m_secondVersionWord; }
  bool HasEEPInfo() const { return m_eepPresent; }
  uint8_t EEPValue() const { return m_eepValue; }
  // Total length plus code block once finished.
  size_t FinishedLength() const { return m_finishedLength; }

 private:
  CByteView Bytes() const { return CByteView(m_work.data(), m_available); }

  // A read area holds the bytes loaded; a rebuilt one the whole 131072 bytes.
  std::vector<uint8_t> m_work;
  size_t m_available = 0;
  size_t m_cursor = 0;
  bool m_loaded = false;
  std::vector<uint8_t> m_code;
  CDescGlobal m_header;
  std::optional<size_t> m_codeOffsetField;
  uint16_t m_secondVersionWord = 0;
  bool m_eepPresent = false;
  uint8_t m_eepValue = 0;
  bool m_hwVersionDone = false;
  bool m_eepInfoDone = false;
  size_t m_finishedLength = 0;
};

enum class CWalkResult { kDone, kCorrupted, kStopped };

// The walk over a read area, shared by every reader of one. Every descriptor Next gives goes to
// onDescriptor. A descriptor that Next cannot give (its class refuses it) and that begins
// below the header's total length is stepped over and goes to onSkipped, whatever the count
// says; one that cannot be stepped over, or runs past the total length, makes the area
// corrupted. Past the total length the count decides: while it is not used up the bytes are
// stepped over the same way (onSkipped sees insideArea false), and a step that does not fit is
// corruption. Either callback stops the walk by answering false. Offsets are from the area
// start.
CWalkResult WalkArea(
    CConfigArea& area,
    const std::function<bool(std::unique_ptr<CDescriptor>, size_t offset)>& onDescriptor,
    const std::function<bool(const CSkipped&, size_t offset)>& onSkipped = {});
