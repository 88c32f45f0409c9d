/*
 * Moves image buffers between records while copying the remaining fields, and releases buffers on
 * request.
 */
#include "device/StationRecord.h"

#include <optional>
#include <utility>
#include <vector>

namespace {

void Free(std::vector<uint8_t>& buffer) {
  // clear() alone keeps the capacity; the next call asks for the memory back.
  buffer.clear();
  buffer.shrink_to_fit();
}

}  // namespace

void HandOverRecord(CStationImageRecord& from, CStationImageRecord& to) {
  if (&from == &to) return;
  std::vector<uint8_t> image = std::move(from.image.image);
  std::vector<uint8_t> copy = std::move(from.image.copy);
  std::vector<uint8_t> readBack = std::move(from.image.readBack);
  const std::optional<uint32_t> parseResult = from.image.parseResult;
  // This also resets the parse result, so it was saved above. With the buffers emptied, the
  // assignment below copies no image bytes.
  FreeRecordBuffers(from);
  to = from;
  to.image.image = std::move(image);
  to.image.copy = std::move(copy);
  to.image.readBack = std::move(readBack);
  to.image.parseResult = parseResult;
}

void FreeRecordBuffers(CStationImageRecord& record) {
  Free(record.image.image);
  Free(record.image.copy);
  Free(record.image.readBack);
  record.image.parseResult.reset();
}
