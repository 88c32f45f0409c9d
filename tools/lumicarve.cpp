// lumicarve <subcommand> ...: the station's command-line tools.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "app/LumicarveApp.h"
#include "tools/BurnCommand.h"
#include "tools/CatalogueCommand.h"
#include "tools/ImageCommand.h"
#include "tools/ListCommand.h"
#include "tools/SampleImageCommand.h"
#include "tools/SerialCommand.h"
#include "tools/Subcommand.h"
#include "tools/UnitsCommand.h"

// A new subcommand: its file defines a CSubcommand, its header declares it, one row here.
static const CSubcommand* const kSubcommands[] = {
    &kBurnCommand,   &kCatalogueCommand,   &kImageCommand, &kListCommand,
    &kSerialCommand, &kSampleImageCommand, &kUnitsCommand,
};

namespace {

// The subcommand (or nested one) the command line named, for the error's first word.
std::string ChosenPath(CLI::App& app) {
  // Follows the parsed subcommands downwards: for "lumicarve serial release" without its SERIAL,
  // the path grows from "serial" to "serial release". It stays empty when the line failed before
  // naming a subcommand.
  std::string path;
  for (CLI::App* at = &app;;) {
    const std::vector<CLI::App*> chosen = at->get_subcommands();
    if (chosen.empty()) return path;
    at = chosen.front();
    path += (path.empty() ? "" : " ") + at->get_name();
  }
}

}  // namespace

// Registers the subcommands, parses the line, then runs the one that was named. Parse errors, an
// unknown help topic and a line without a subcommand give kExitUsage; otherwise the status is that
// of the subcommand's own run, or of the help or version request.
int main(int argc, char** argv) {
  CLI::App app("The station's tools: burn a camera, read an image, keep the unit record.",
               "lumicarve");
  // Set before the subcommands are added, because CLI11 hands the parent's formatter on to them at
  // that moment.
  app.get_formatter()->column_width(kHelpOptionColumn);
  app.set_version_flag("--version", std::string("lumicarve ") + ProgramFileVersion(),
                       "print the program's version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.require_subcommand(0, 1);

  std::map<const CLI::App*, std::function<int()>> runs;
  for (const CSubcommand* command : kSubcommands) {
    CLI::App* sub = app.add_subcommand(command->name, command->summary);
    sub->set_help_flag("-h,--help", "print this help and exit");
    runs[sub] = command->define(*sub);
  }
  CLI::App* help = app.add_subcommand("help", "show this text, or the options of a subcommand");
  std::vector<std::string> helpOf;
  help->add_option("SUBCOMMAND", helpOf, "the subcommand whose options to show");
  // Set last, so that the subcommands do not take it over.
  app.footer("\"lumicarve help SUBCOMMAND\" shows the options of a subcommand.\n");

  if (argc < 2) {
    std::cerr << app.help();
    return kExitUsage;
  }
  try {
    // Requests for help or version arrive as exceptions too. They derive from ParseError, so their
    // handlers must stand before its handler, or they would end as usage errors.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::string path = ChosenPath(app);
    std::cerr << "lumicarve" << (path.empty() ? "" : " " + path) << ": " << e.what() << "\n"
              << "Run \"lumicarve help" << (path.empty() ? "" : " " + path)
              << "\" for the options.\n";
    return kExitUsage;
  }

  if (help->parsed()) {
    // Goes down one level per name: "help serial release" ends at release with the path "lumicarve
    // serial release". Without names it stays at the program itself.
    CLI::App* of = &app;
    std::string path = "lumicarve";
    for (const std::string& name : helpOf) {
      try {
        of = of->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
        std::cerr << "lumicarve help: \"" << path << "\" has no subcommand \"" << name << "\"\n"
                  << "Run \"lumicarve help\" for the subcommands.\n";
        return kExitUsage;
      }
      path += " " + name;
    }
    // The formatter itself: help() would show the help subcommand's own text.
    std::cout << of->get_formatter()->make_help(of, path, CLI::AppFormatMode::Normal);
    return 0;
  }
  // At most one subcommand can be parsed, so the pointer order of the map does not matter; help is
  // not in it and was handled above.
  for (const auto& [sub, run] : runs)
    if (sub->parsed()) return run();
  std::cerr << app.help();
  return kExitUsage;
}
