#include "tools/UnitsCommand.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "tools/StationArgument.h"
#include "units/UnitFormat.h"

namespace {

struct CUnitsArgs {
  std::string station;
  std::string since;
  std::string format = "table";
};

int RunUnits(const CUnitsArgs& args) {
  const std::string dir = ResolveStation("units", args.station);
  if (dir.empty()) return 1;
  std::unique_ptr<IUnitStore> store = OpenUnitsOrSay("units", dir);
  if (!store) return 1;
  std::optional<int64_t> since;
  if (!args.since.empty()) since = ParseUtcTime(args.since);
  CUnitAnswer answer;
  const std::vector<CUnitRecord> records = store->Units(since, answer);
  PrintNotes(answer);
  if (!answer.Ok()) {
    std::fprintf(stderr, "lumicarve units: %s\n", answer.message.c_str());
    return 1;
  }
  const std::string text = FormatUnits(records, *UnitsFormatFromName(args.format));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

std::function<int()> DefineUnits(CLI::App& sub) {
  auto args = std::make_shared<CUnitsArgs>();
  sub.add_option("--station", args->station, "the station directory (default: its own)")
      ->type_name("DIR");
  sub.add_option("--since", args->since, "only burns that started then or later (UTC)")
      ->type_name("TIME")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseUtcTime(text) ? ""
                                      : "\"" + text +
                                            "\" is not a UTC time such as 2024-05-01 or "
                                            "2024-05-01T10:30:15Z";
          },
          "TIME"));
  sub.add_option("--format", args->format, "table (the default), csv or json: every field")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->type_name("table|csv|json");
  sub.footer("The record of every burn of the station, oldest first.\n");
  return [args] { return RunUnits(*args); };
}

}  // namespace

const CSubcommand kUnitsCommand = {"units", "list the unit record: one line per burn",
                                   &DefineUnits};
