/*
 * Runs the nested commands of "serial" against the station's unit store: one prints the status,
 * the other three change serials or the template. DefineSerial declares them on one shared
 * CSerialArgs and returns a closure that picks the parsed one. The changes go through RunChange,
 * which resolves the station, opens the store, asks unless --yes was given, and then calls the
 * store with the user's name. A refusal, an unusable station and a store error give exit status 1,
 * with the reason on standard error.
 */
#include "tools/SerialCommand.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "tools/StationArgument.h"
#include "units/UnitFormat.h"

namespace {

struct CSerialArgs {
  std::string station;
  // The SERIAL of release and set-floor, and the FIRST of set-range; one field serves them since
  // one nested command runs per call.
  std::string serial;
  std::string templ;  // set-range
  bool yes = false;
};

// Who runs the command: the login name of the terminal's session (also under sudo), else
// the user's name.
std::string LoginName() {
  // getlogin can give null when the process has no login terminal, such as under cron; the user
  // database is asked next, and a user missing there is recorded by number, such as "uid 1000".
  if (const char* name = getlogin(); name && *name) return name;
  if (const passwd* user = getpwuid(getuid())) return user->pw_name;
  return "uid " + std::to_string(getuid());
}

// Asks on the terminal; true only for "yes" or "y".
bool Confirmed(const std::string& question) {
  std::fprintf(stderr, "%s [yes/no] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  // End of input, such as from a closed pipe, counts as no.
  if (!std::getline(std::cin, answer)) answer.clear();
  return answer == "yes" || answer == "y";
}

int RunStatus(const CSerialArgs& args) {
  const std::string dir = ResolveStation("serial status", args.station);
  if (dir.empty()) return 1;
  std::unique_ptr<IUnitStore> store = OpenUnitsOrSay("serial status", dir);
  if (!store) return 1;
  const CSerialStatus status = store->SerialStatus();
  if (!status.Ok()) {
    std::fprintf(stderr, "lumicarve serial status: %s\n", status.message.c_str());
    return 1;
  }
  const std::string text = FormatSerialStatus(status);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// release and set-floor: asked, then done in the line engineer's name.
int RunChange(const std::string& name, const CSerialArgs& args, const std::string& question,
              const std::function<CUnitAnswer(IUnitStore&, const std::string& who)>& change,
              const std::string& done) {
  const std::string dir = ResolveStation(name, args.station);
  if (dir.empty()) return 1;
  std::unique_ptr<IUnitStore> store = OpenUnitsOrSay(name, dir);
  if (!store) return 1;
  // The station and store were opened first, so a problem there is reported before the user is
  // asked. With --yes the question is skipped and standard input is not read.
  if (!args.yes && !Confirmed(question)) {
    std::fprintf(stderr, "lumicarve %s: not confirmed; nothing is changed.\n", name.c_str());
    return 1;
  }
  const std::string who = LoginName();
  const CUnitAnswer answer = change(*store, who);
  // Notes come before the check, so they are shown for a refused change too.
  PrintNotes(answer);
  if (!answer.Ok()) {
    std::fprintf(stderr, "lumicarve %s: %s\n", name.c_str(), answer.message.c_str());
    return 1;
  }
  std::printf("%s (recorded as done by %s)\n", done.c_str(), who.c_str());
  return 0;
}

// Adds a nested command with its own --station; since the commands share args, the option fills
// the same field whichever was named.
CLI::App* AddCommand(CLI::App& sub, const char* name, const char* summary, CSerialArgs& args) {
  CLI::App* command = sub.add_subcommand(name, summary);
  command->set_help_flag("-h,--help", "print this help and exit");
  command->add_option("--station", args.station, "the station directory (default: its own)")
      ->type_name("DIR");
  return command;
}

std::function<int()> DefineSerial(CLI::App& sub) {
  auto args = std::make_shared<CSerialArgs>();
  // Exactly one nested command must be given; the closure below relies on this when it treats the
  // remaining case as set-floor.
  sub.require_subcommand(1);
  CLI::App* status =
      AddCommand(sub, "status", "the floor, the reservations, the serials in doubt", *args);
  CLI::App* release =
      AddCommand(sub, "release", "let a serial in doubt be issued again (asks)", *args);
  CLI::App* setFloor =
      AddCommand(sub, "set-floor", "set the floor, also below the mark (asks)", *args);
  CLI::App* setRange =
      AddCommand(sub, "set-range", "put a new template in force from its first (asks)", *args);
  // Positionals fill in the order they are declared: "set-range LC-***** LC-00100" puts LC-*****
  // in templ and LC-00100 in serial.
  setRange->add_option("TEMPLATE", args->templ, "the template, * for each digit: LC-*****")
      ->required();
  setRange->add_option("FIRST", args->serial, "its first serial, laid out like it")->required();
  setRange->add_flag("--yes", args->yes, "do not ask for confirmation");
  setRange->footer(
      "A template used before keeps its serials in use and its mark.\n"
      "Who set the range, and when, are recorded.\n");
  for (CLI::App* command : {release, setFloor}) {
    command->add_option("SERIAL", args->serial, "the serial, laid out like the template")
        ->required();
    command->add_flag("--yes", args->yes, "do not ask for confirmation");
  }
  release->footer(
      "Only a serial in doubt is released: make sure that no unit carries it.\n"
      "Who released it, and when, are recorded.\n");
  setFloor->footer(
      "Serials passed or in doubt are still never issued again.\n"
      "Who set the floor, and when, are recorded.\n");
  return [=] {
    // The closure holds the shared pointer, so this reference stays valid during the run; the
    // captured command pointers belong to the parent CLI::App, which must still exist.
    const CSerialArgs& a = *args;
    if (status->parsed()) return RunStatus(a);
    if (release->parsed())
      return RunChange(
          "serial release", a,
          "Release serial " + a.serial +
              " from doubt? A unit that may carry it must have been set aside or re-burned.",
          [&a](IUnitStore& s, const std::string& who) { return s.Release(a.serial, who); },
          "Serial " + a.serial + " is released from doubt: a Start may take it again");
    if (setRange->parsed())
      return RunChange(
          "serial set-range", a,
          "Put the template " + a.templ + " in force, from " + a.serial + "?",
          [&a](IUnitStore& s, const std::string& who) {
            return s.SetRange(a.templ, a.serial, who);
          },
          "The template is " + a.templ + ", from " + a.serial);
    return RunChange(
        "serial set-floor", a, "Set the floor of the station's serials to " + a.serial + "?",
        [&a](IUnitStore& s, const std::string& who) { return s.SetFloor(a.serial, who); },
        "The floor is " + a.serial);
  };
}

}  // namespace

const CSubcommand kSerialCommand = {
    "serial", "serial numbers: status, release, set-floor, set-range", &DefineSerial};
