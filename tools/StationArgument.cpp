/*
 * Settles which station directory a subcommand works on and opens the unit store for it, writing
 * the reason to standard error when either fails. Callers that need the store pass the non-empty
 * result of ResolveStation to OpenUnitsOrSay.
 */
#include "tools/StationArgument.h"

#include <cstdio>

#include "base/Config.h"
#include "base/IniFile.h"
#include "platform/ProgramDirectory.h"
#include "units/OpenUnitStore.h"

std::string ResolveStation(const std::string& name, const std::string& given) {
  const std::string problem =
      given.empty() ? ProgramDirectoryProblem() : StationDirectoryProblem(given);
  if (!problem.empty()) {
    std::fprintf(stderr, "lumicarve %s: %s\n", name.c_str(), problem.c_str());
    return {};
  }
  return given.empty() ? ProgramDirectoryNoSlash() : given;
}

std::unique_ptr<IUnitStore> OpenUnitsOrSay(const std::string& name, const std::string& stationDir) {
  // The station's own units.db, or the line database that its config.ini names.
  CIniFile config(stationDir + "/config.ini");
  config.Load();
  // A problem in config.ini ends the call before the setting that chooses the database is read.
  if (const std::string problem = ConfigFileProblem(config); !problem.empty()) {
    std::fprintf(stderr, "lumicarve %s: %s\n", name.c_str(), problem.c_str());
    return nullptr;
  }
  CUnitAnswer answer;
  std::unique_ptr<IUnitStore> store =
      OpenUnitStore(stationDir, config.ReadString(kConfigSection, "Unit Database", ""), answer);
  // The store pointer decides success here; the answer supplies the text.
  if (!store) std::fprintf(stderr, "lumicarve %s: %s\n", name.c_str(), answer.message.c_str());
  return store;
}

void PrintNotes(const CUnitAnswer& answer) {
  for (const std::string& note : answer.notes) std::fprintf(stderr, "note: %s\n", note.c_str());
}
