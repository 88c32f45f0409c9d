/*
 * Reads both serial-number settings, with 0 as their default, and passes them to the pre-burn step
 * each time it runs without explicit settings.
 */
#include "base/Config.h"
#include "image/SerialInsertion.h"

CSnSettings ReadSnSettings() {
  CSnSettings settings;
  settings.snAddress = ConfigInt("SN Address", 0);
  settings.snFunction = ConfigInt("SN Function", 0);
  return settings;
}

bool PreActionForQuillrun(uint32_t& status, CImageRecord& record, const CImageLayout& layout,
                          const ISerialNumberSource& serialSource) {
  return PreActionForQuillrun(status, record, layout, serialSource, ReadSnSettings());
}
