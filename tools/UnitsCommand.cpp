/*
 * Lists the station's burn records, or moves its unit database into a line database when the
 * nested migrate command was named. DefineUnits declares both on one shared CUnitsArgs, and its
 * closure chooses between RunMigrate and RunUnits after the parse. Values are checked while
 * parsing, so RunUnits takes the time and the format as valid. Both run functions resolve the
 * station first and return 1 with a message when a step fails.
 */
#include "tools/UnitsCommand.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "tools/StationArgument.h"
#include "units/MigrateToLine.h"
#include "units/PgConnection.h"
#include "units/UnitFormat.h"

namespace {

struct CUnitsArgs {
  std::string station;
  std::string since;
  // RunUnits dereferences the result of UnitsFormatFromName untested. The parser's check covers
  // names given with --format, not this default, so the default must itself be a known name.
  std::string format = "table";
  std::string to;  // migrate: the line database
};

int RunMigrate(const CUnitsArgs& args) {
  const std::string dir = ResolveStation("units migrate", args.station);
  if (dir.empty()) return 1;
  const CMigrateReport report = MigrateStationToLine(dir, args.to);
  PrintNotes(report);
  if (!report.Ok()) {
    std::fprintf(stderr, "lumicarve units migrate: %s\n", report.message.c_str());
    return 1;
  }
  std::printf("Moved to %s: records %lld, events %lld\n", RedactedConnection(args.to).c_str(),
              static_cast<long long>(report.records), static_cast<long long>(report.events));
  if (!report.lineTemplate.empty())
    std::printf("The line's template is %s\n", report.lineTemplate.c_str());
  // Serials found in both histories do not fail the migration: they are listed for checking and
  // the status stays 0.
  if (!report.inBoth.empty()) {
    std::printf("In both histories (the line keeps its own state; check the units):\n");
    for (const std::string& serial : report.inBoth) std::printf("  %s\n", serial.c_str());
  }
  return 0;
}

int RunUnits(const CUnitsArgs& args) {
  const std::string dir = ResolveStation("units", args.station);
  if (dir.empty()) return 1;
  std::unique_ptr<IUnitStore> store = OpenUnitsOrSay("units", dir);
  if (!store) return 1;
  std::optional<int64_t> since;
  // Without --since the value stays unset, so no start limit is passed on; a given time already
  // passed the option's validator.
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
            // To CLI11 an empty result means accepted, and other text is the error message.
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

  // Migrate is optional, so plain "units" lists. Its --station fills the same field as the outer
  // one, so "units --station DIR migrate --to URL" works as well.
  CLI::App* migrate =
      sub.add_subcommand("migrate", "move the station's unit database into the line's");
  migrate->set_help_flag("-h,--help", "print this help and exit");
  migrate->add_option("--station", args->station, "the station directory (default: its own)")
      ->type_name("DIR");
  migrate->add_option("--to", args->to, "the line database: postgresql://user@host/dbname")
      ->type_name("URL")
      ->required()
      ->check(
          CLI::Validator([](std::string& text) { return LineDatabaseSettingProblem(text); }, ""));
  migrate->footer(
      "Every record, serial in use and operation moves in one transaction; the\n"
      "station's file is kept. Refused while a burn runs on the station. The\n"
      "password comes from ~/.pgpass, PGPASSFILE or PGPASSWORD, never the URL.\n"
      "Afterwards set \"Unit Database\" in config.ini to the URL.\n");
  // The choice waits until the closure runs, because parsed() tells nothing before the command
  // line was read.
  return [args, migrate] { return migrate->parsed() ? RunMigrate(*args) : RunUnits(*args); };
}

}  // namespace

const CSubcommand kUnitsCommand = {"units", "list the unit record: one line per burn",
                                   &DefineUnits};
