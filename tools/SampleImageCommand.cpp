/*
 * Makes a sample image for a named controller and stores it in the file given by --out.
 * DefineSampleImage declares the options and returns a closure; the image is made when that
 * closure runs, after the command line was parsed. A failed build and a failed write share one
 * error string and end in exit status 1.
 */
#include "tools/SampleImageCommand.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/DemoStation.h"

namespace {

// Written beside FILE and renamed over it, so that FILE is either the whole image or untouched.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const std::string temporary = path + ".part";
  {
    // This block closes the stream before the rename, so the file is complete and no longer open
    // when it takes its final name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A full disk may show up first at this flush, not at the write.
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
    // The message was built above because this call overwrites ec.
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

struct CSampleImageArgs {
  std::string ic, storage, out;
};

int RunSampleImage(const CSampleImageArgs& args) {
  const std::string& ic = args.ic;
  const std::string& storage = args.storage;
  const std::string& out = args.out;
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage(ic, error, storage);
  if (image.empty() || !WriteWhole(out, image, error)) {
    std::fprintf(stderr, "lumicarve sample-image: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

std::function<int()> DefineSampleImage(CLI::App& sub) {
  // The options write into this object during the parse, and the closure's copy of the pointer
  // keeps it alive until the run.
  auto args = std::make_shared<CSampleImageArgs>();
  sub.add_option("--ic", args->ic, "the controller, such as VTX7372")
      ->type_name("NAME")
      ->required();
  sub.add_option("--storage", args->storage, "the storage the image is for (default: its own)")
      ->check(CLI::IsMember({"flash", "eeprom8", "eeprom16", "mtp"}))
      ->type_name("flash|eeprom8|eeprom16|mtp");
  sub.add_option("--out", args->out, "the image file to write")->type_name("FILE")->required();
  return [args] { return RunSampleImage(*args); };
}

}  // namespace

const CSubcommand kSampleImageCommand = {
    "sample-image", "write a sample image for a built-in controller", DefineSampleImage};
