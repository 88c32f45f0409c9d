/*
 * Picks the store for a "Unit Database" setting, the station's own or the line's, and gives the
 * setting a name that can be shown; both trim it the same way, so blanks alone count as empty.
 */
#include "units/OpenUnitStore.h"

#include "units/LineUnitStore.h"
#include "units/PgConnection.h"
#include "units/SqliteUnitStore.h"

namespace {

// Text of blanks alone returns early, as substr would throw on npos. For " a b " the first kept
// index is 1 and the last 3, so 3 characters stay.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::unique_ptr<IUnitStore> OpenUnitStore(const std::string& stationDir,
                                          const std::string& unitDatabaseSetting,
                                          CUnitAnswer& answer, CUnitStoreOptions options) {
  const std::string setting = Trim(unitDatabaseSetting);
  if (setting.empty()) return OpenStationUnitStore(stationDir, answer, std::move(options));
  return OpenLineUnitStore(stationDir, setting, answer, std::move(options));
}

std::string UnitDatabaseName(const std::string& unitDatabaseSetting) {
  const std::string setting = Trim(unitDatabaseSetting);
  if (setting.empty()) return "the station's unit database";
  return RedactedConnection(setting);
}
