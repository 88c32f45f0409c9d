#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/ImageLayout.h"
#include "image/ImageRecord.h"

// Where the pre-burn step takes the unit's serial number from: the running burner dialog on
// the station. The text is 8-bit, written into the image byte for byte.
class ISerialNumberSource {
 public:
  virtual ~ISerialNumberSource() = default;
  virtual std::string SerialNumber() const = 0;
};

// The configuration keys "SN Address" and "SN Function" (section "Lumicarve Config").
struct CSnSettings {
  int32_t snAddress = 0;   // 0: manufacturer string (type 1); else serial-number string (type 3)
  int32_t snFunction = 0;  // type 3 only: not 0 puts 0x07 before the serial number
};

CSnSettings ReadSnSettings();

inline constexpr size_t kMaxSerialBytes = 48;

// Rebuilds the image's configuration area with the serial number as the string descriptor of
// targetType (1 or 3) and marks the image with its tag. On failure the image is unchanged.
bool InsertSerialNumber(std::span<uint8_t> image, std::string_view serial, uint8_t targetType,
                        bool snFunction, const CImageLayout& layout);

// The variant chosen by the settings.
bool InsertSerialNumber(std::span<uint8_t> image, std::string_view serial,
                        const CImageLayout& layout, const CSnSettings& settings);

// The pre-burn step of the serial-number burner on the record's image buffer; on failure
// status is 41713 ("Save SN Fail!").
bool PreActionForQuillrun(uint32_t& status, CImageRecord& record, const CImageLayout& layout,
                          const ISerialNumberSource& serialSource, const CSnSettings& settings);
// The same with the settings of config.ini.
bool PreActionForQuillrun(uint32_t& status, CImageRecord& record, const CImageLayout& layout,
                          const ISerialNumberSource& serialSource);
