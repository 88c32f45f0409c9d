#include "tools/SampleImageCommand.h"

#include <getopt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/DemoStation.h"

namespace {

// Written beside FILE and renamed over it, so that FILE is either the whole image or untouched.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) {
      error = "cannot write " + temporary;
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    error = "cannot write " + path + ": " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

int RunSampleImage(int argc, char** argv) {
  static const option kOptions[] = {{"ic", required_argument, nullptr, 'c'},
                                    {"storage", required_argument, nullptr, 's'},
                                    {"out", required_argument, nullptr, 'o'},
                                    {nullptr, 0, nullptr, 0}};
  std::string ic, storage, out;
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "c:s:o:", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'c':
        ic = optarg;
        break;
      case 's':
        storage = optarg;
        break;
      case 'o':
        out = optarg;
        break;
      default:
        return UsageError(kSampleImageCommand, "unknown option");
    }
  }
  if (optind < argc)
    return UsageError(kSampleImageCommand, "takes no arguments besides its options");
  if (ic.empty() || out.empty()) return UsageError(kSampleImageCommand, "needs --ic and --out");

  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage(ic, error, storage);
  if (image.empty() || !WriteWhole(out, image, error)) {
    std::fprintf(stderr, "lumicarve sample-image: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

const CSubcommand kSampleImageCommand = {
    "sample-image", "--ic NAME [--storage flash|eeprom8|eeprom16|mtp] --out FILE",
    "write a sample image for a built-in controller (for the simulated station)", RunSampleImage};
