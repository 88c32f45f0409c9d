/*
 * Reads a firmware image and either prints its configuration area or writes a copy with a serial
 * number inserted, without opening a camera. The option definitions fill one shared CImageArgs,
 * RunImage loads the file once, and ChooseIc settles which built-in controller it is read for,
 * leaving the parsed record, layout and memory type in a CChosenIc. RunInfo and RunInsert both
 * work from that CChosenIc, so they may run only after ChooseIc has succeeded. Failures print to
 * standard error and give exit status 1, while bad arguments go through UsageError.
 */
#include "tools/ImageCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ImageProblem.h"
#include "base/StatusCodes.h"
#include "base/StatusTable.h"
#include "device/BuiltinIcIni.h"
#include "device/BuiltinIcTypes.h"
#include "device/IcTypeNames.h"
#include "image/ChipModels.h"
#include "image/ConfigArea.h"
#include "image/Descriptor.h"
#include "image/FirmwareImage.h"
#include "image/SerialInsertion.h"

namespace {

// Filled by the option parser. sn and out exist only for "insert-sn", where both options are
// required, so RunInsert dereferences them without a check.
struct CImageArgs {
  std::string command;  // "info" or "insert-sn"
  std::string image;
  std::optional<std::string> ic, sn, out;
  int32_t snAddress = 0;
  int32_t snFunction = 0;
};

// The IC the image is read for, with the station values the image code needs.
struct CChosenIc {
  CIcTypeInfo info;
  CImageContext context;
  // A copy of the loaded image, not a reference: parsing and the serial insertion work on it while
  // the loaded record stays as read.
  CImageRecord record;
};

int Failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int Failure(uint32_t code) { return Failure(StatusText(code)); }

// Base 0 lets the prefix choose the radix: "0x1F000" gives 126976, "16" gives 16 and "010" gives
// 8. Empty text, trailing characters and values outside int32_t are refused, and out is then left
// unchanged.
bool ParseNumber(const char* text, int32_t& out) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 0);
  // Range errors of strtoll show up in errno, which is why it is cleared first. An empty text has
  // to be tested separately, because there *end is the terminating zero just as after a complete
  // number.
  if (errno || !*text || *end || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// The numbers given as text; an error message, or nothing when they are well formed.
std::optional<std::string> ReadNumbers(CImageArgs& args, const std::string& snAddress,
                                       const std::string& snFunction) {
  // An empty text means the option was not given and keeps the default 0 from CImageArgs.
  if (!snAddress.empty() && !ParseNumber(snAddress.c_str(), args.snAddress))
    return "--sn-address needs a number";
  if (!snFunction.empty() && !ParseNumber(snFunction.c_str(), args.snFunction))
    return "--sn-function needs a number";
  return std::nullopt;
}

CImageLayout LayoutOf(const CIcTypeInfo& info) {
  CImageLayout layout;
  layout.configAddress = static_cast<uint32_t>(info.configAddress);
  layout.configSize = static_cast<uint32_t>(info.configSize);
  layout.tagAddress = static_cast<uint32_t>(info.tagAddress);
  layout.chipInfo = info.chipInfo;
  layout.icName = info.icName;
  return layout;
}

// Callers use this to keep such an image away from parsing, from the automatic choice of an IC and
// from the serial insertion.
bool IsMipi(const CIcTypeInfo& info) { return BusTypeCodeOf(info.busType) == 2; }

// Parses the loaded image for one built-in IC, as Start does before a burn; false with what
// is wrong in why.
bool ParseFor(const CIcTypeInfo& info, const CImageRecord& loaded, CChosenIc& chosen,
              std::string& why) {
  // Each attempt starts from a fresh copy of the loaded image, so nothing an earlier catalogue
  // entry's parse left in the record carries over when ChooseIc tries several.
  chosen.info = info;
  chosen.record = loaded;
  chosen.context.layout = LayoutOf(info);
  // A memory type name without a code falls back to 0, which RunInsert treats as a storage that
  // takes a serial number.
  chosen.context.memoryTypeCode =
      static_cast<uint32_t>(MemoryTypeCodeOf(info.memoryType).value_or(0));
  chosen.context.messageBox = [](const char* text) { std::fprintf(stderr, "%s\n", text); };
  // A 7309 behind the MIPI bridge is never parsed; its ChipInfo 255 matches the unparsed image.
  CImageRecord& record = chosen.record;
  if (!IsMipi(info) && !ParseImage(record, chosen.context, record.image.data(),
                                   static_cast<uint32_t>(record.image.size()))) {
    // The parse failed for this layout, but an area may still be found without it. Its chip then
    // makes a more useful message than saying that no area was found.
    const std::optional<uint8_t> chip = ChipOfAnyArea(record.image);
    why = chip ? "image is for " + ChipText(*chip) + ", not for the " + info.icName
               : NoAreaText(record.image.size(), uint32_t(info.configAddress), info.icName);
    return false;
  }
  // Parsing alone does not prove a match: an image can parse under this layout and still carry
  // another controller's chip identifier.
  if (!ChipFitsController(record.chipId, info.chipInfo)) {
    why = "image is for " + ChipText(record.chipId) + ", not for the " + info.icName + " (chip " +
          std::to_string(info.chipInfo) + ")";
    return false;
  }
  return true;
}

// The IC named by --ic, or the first built-in entry the image fits. Answers an exit status
// when it cannot go on.
std::optional<int> ChooseIc(const CImageArgs& args, const CImageRecord& loaded, CChosenIc& chosen) {
  if (args.ic) {
    auto index = FindBuiltinIcType(*args.ic);
    // An unknown name is an error in the arguments, so it is reported as a usage error and not as
    // an unsuitable image.
    if (!index) return UsageError("image " + args.command, "unknown IC \"" + *args.ic + "\"");
    std::string why;
    if (!ParseFor(*BuiltinIcTypeInfo(*index), loaded, chosen, why))
      return Failure(std::string(StatusText(kFirmwareIsNotForTheDevice)) + " " + why);
    return std::nullopt;
  }
  std::optional<uint8_t> foundChip;
  // The loop ends when BuiltinIcTypeInfo answers nothing for an index past the last entry.
  // Catalogue order decides when several entries would fit.
  for (int i = 0; auto info = BuiltinIcTypeInfo(i); ++i) {
    if (IsMipi(*info)) continue;  // only chosen by name: any image would fit it unparsed
    std::string why;
    // On success chosen already holds the matching entry with its parsed record, so nothing more
    // needs copying.
    if (ParseFor(*info, loaded, chosen, why)) return std::nullopt;
    // The image parsed for this entry but its chip did not fit. The chip is kept for the final
    // message; a later entry that also parses overwrites it.
    if (chosen.record.parseResult) foundChip = chosen.record.chipId;
  }
  return Failure(
      std::string(StatusText(kFirmwareIsNotForTheDevice)) + " " +
      (foundChip ? "image is for " + ChipText(*foundChip) + ", which no built-in controller has"
                 : std::string("no configuration area found")));
}

// digits is a minimum, not a limit: Hex(5, 2) gives "0x05", and Hex(0x1F000) gives "0x1F000"
// although the default is 4.
std::string Hex(uint32_t value, int digits = 4) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

void PrintDescriptor(size_t offset, uint8_t type, size_t length, const char* what) {
  std::printf("  %-8s %4u %7zu  %s\n", Hex(static_cast<uint32_t>(offset)).c_str(), unsigned(type),
              length, what);
}

int RunInfo(const CChosenIc& chosen) {
  const CImageRecord& record = chosen.record;
  const CIcTypeInfo& info = chosen.info;
  std::printf("IC:                 %s (Ic Name %s, ChipInfo %u, %s, %s)\n",
              info.displayName.c_str(), info.icName.c_str(), unsigned(info.chipInfo),
              info.memoryType.c_str(), info.busType.c_str());
  std::printf("Image:              %s, %zu bytes\n", record.imagePath.c_str(), record.image.size());
  // Without a parse result there is no area offset, so this must return before the dereference
  // below. ChooseIc lets an unparsed image through only for a MIPI entry.
  if (!record.parseResult) {
    std::printf(
        "Configuration area: not parsed (the image goes through the MIPI bridge as it is)\n");
    return 0;
  }
  // The offset of the configuration area within the image; the header bytes read below are
  // relative to it. Byte 0 is the storage kind, bytes 3 and 4 the total length and byte 5 the
  // descriptor count.
  const uint32_t at = *record.parseResult;
  const uint8_t kind = record.image[at];
  const std::string_view memory =
      MemoryTypeName(static_cast<int32_t>(chosen.context.memoryTypeCode));
  std::printf("Chip identifier:    %u\n", unsigned(record.chipId));
  std::printf("Storage kind:       %s, memory type %u%s%.*s\n", Hex(kind, 2).c_str(),
              unsigned(chosen.context.memoryTypeCode), memory.empty() ? "" : " ",
              int(memory.size()), memory.data());
  // The total length is stored low byte first: bytes 0x34 and 0x01 give 0x0134, printed as 308.
  std::printf("Configuration area: at %s (%s), total length %u, %u descriptors\n", Hex(at).c_str(),
              at == chosen.context.layout.configAddress ? "ConfigAddress" : "start of the image",
              unsigned(record.image[at + 3] | (record.image[at + 4] << 8)),
              unsigned(record.image[at + 5]));
  std::printf("Configuration page: start %s, length %u\n", Hex(record.configPageStart).c_str(),
              unsigned(record.configPageLength));
  std::printf("Descriptor 1:       %s\n", record.string1.c_str());
  std::printf("Descriptor 3:       %s\n", record.string3.c_str());
  std::printf("Descriptor 7:       %s\n", record.string7.c_str());
  std::printf("VID/PID:            %s\n", record.vidPidText.c_str());
  std::printf("Revision:           %s\n", record.revText.c_str());
  std::printf("Code version:       %s\n", record.codeVersionText.c_str());
  std::printf("Cache code version: %s\n", record.cacheVersionText.c_str());

  CConfigArea area;
  // The span is cut at the end of the image as well as at the size limit. An area at 0x1000 in an
  // image of 0x1200 bytes gets at most 0x200 bytes.
  area.Load(std::span<const uint8_t>(record.image)
                .subspan(at, std::min<size_t>(record.image.size() - at, kMaxConfigAreaBytes)));
  // Has to come before the cursor is read: the amount it moved beyond the 6 header bytes shows
  // which leading descriptors were present.
  area.ReadHeader();
  std::printf("Descriptors:\n  %-8s %4s %7s  %s\n", "offset", "type", "length", "class");
  // The reader takes the hardware version and the EEPROM information before the walk.
  const size_t consumed = area.Cursor() - 6;
  // 6 bytes consumed mean the hardware version alone, 3 the EEPROM information alone and 9 both.
  // The EEPROM information is the last 3 of them, so with 9 it starts at 6 + 9 - 3 = 12, and with
  // 3 at offset 6.
  if (consumed == 6 || consumed == 9) PrintDescriptor(6, kDescHWAPVersion, 6, "CDescHWAPVersion");
  if (consumed == 3 || consumed == 9)
    PrintDescriptor(6 + consumed - 3, kDescEEPInfo, 3, "CDescEEPInfo");
  // Prints the remaining descriptors in two kinds of rows: parsed ones under their class name, and
  // stepped-over ones with the type taken from their raw header bytes.
  const CWalkResult walk = WalkArea(
      area,
      [](std::unique_ptr<CDescriptor> d, size_t offset) {
        PrintDescriptor(offset, d->Type(), d->TotalLength(), d->ClassName());
        return true;
      },
      [](const CSkipped& skipped, size_t offset) {
        auto h = ReadDescHeader(CByteView(skipped.bytes));
        PrintDescriptor(offset, h->type, skipped.bytes.size(),
                        skipped.insideArea ? "(not parsed: stepped over, kept as it is)"
                                           : "(past the total length: stepped over)");
        return true;
      });
  // A corrupted area is reported below the rows already printed and does not change the exit
  // status, so what could be read stays visible.
  if (walk == CWalkResult::kCorrupted) std::printf("Config file corrupted\n");
  return 0;
}

// Hands the --sn text to PreActionForQuillrun through the interface it takes its serial number
// from.
class CFixedSerial : public ISerialNumberSource {
 public:
  explicit CFixedSerial(std::string serial) : m_serial(std::move(serial)) {}
  std::string SerialNumber() const override { return m_serial; }

 private:
  std::string m_serial;
};

// Writes beside the target and renames, so a failed write never leaves a partial file.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary file sits in the target's directory because rename cannot move a file between
  // file systems. A leftover file of that name is truncated and replaced.
  const std::string temporary = path + ".part";
  {
    // The inner block closes the stream before the rename below, so the file is complete when it
    // gets its final name.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    // write may only fill the stream's buffer, so an error such as a full disk can first appear at
    // the flush. Both are checked before the target is replaced.
    if (!file.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size())) ||
        !file.flush()) {
      file.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  // On POSIX systems this replaces an existing target in one step, so a reader finds either the
  // old file or the whole new one.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

int RunInsert(const CImageArgs& args, CChosenIc& chosen) {
  CImageRecord& record = chosen.record;
  const uint32_t memory = chosen.context.memoryTypeCode;
  // The burn inserts the serial number only for serial flash and 16-bit-address EEPROM; the
  // other storages, and a 7309 behind the MIPI bridge, get the image as loaded.
  const bool inserts = !IsMipi(chosen.info) && (memory == 0 || memory == 3);
  // Checked before the insertion so that the message can name both lengths. For a storage that
  // takes no serial number the length does not matter and is not checked.
  if (inserts && args.sn->size() > kMaxSerialBytes)
    return Failure(std::string(StatusText(kSaveSNFail)) + " The serial number is " +
                   std::to_string(args.sn->size()) + " bytes long; at most " +
                   std::to_string(kMaxSerialBytes) + " fit in its descriptor.");
  if (inserts) {
    uint32_t status = 0;
    CSnSettings settings{args.snAddress, args.snFunction};
    // Works on record itself, whose image is written out below. When it fails, status carries the
    // code whose text is printed, and no output file is written.
    if (!PreActionForQuillrun(status, record, chosen.context.layout, CFixedSerial(*args.sn),
                              settings))
      return Failure(status);
  } else {
    // Not an error: the output file is still written and the command ends with 0, but the user
    // learns that --sn had no effect.
    std::printf(
        "No serial number is inserted for this storage (memory type %u): the image is "
        "written as loaded.\n",
        unsigned(memory));
  }
  if (!WriteWhole(*args.out, record.image))
    return Failure("Cannot write " + *args.out + ": " + std::strerror(errno));
  return 0;
}

// Loading comes first and only once; ChooseIc then tries the bytes in memory against as many
// entries as needed.
int RunImage(CImageArgs& args) {
  CImageRecord loaded;
  loaded.imagePath = args.image;
  if (!LoadImage(loaded, std::filesystem::current_path().string())) {
    // LoadImage reports only that it failed, so the file is examined again for a reason to print,
    // with a general text when none is found.
    const std::string problem = ImageFileProblem(args.image);
    return Failure(std::string(StatusText(kLoadFileDataFail)) + " " + args.image + ": " +
                   (problem.empty() ? "it cannot be read" : problem));
  }

  CChosenIc chosen;
  if (auto status = ChooseIc(args, loaded, chosen)) return *status;
  return args.command == "info" ? RunInfo(chosen) : RunInsert(args, chosen);
}

// The two numbers arrive as text and are converted by ReadNumbers after parsing, which allows
// hexadecimal values and the command's own error messages.
struct CImageOptions {
  CImageArgs args;
  std::string snAddress, snFunction;
};

std::function<int()> DefineImage(CLI::App& sub) {
  // CLI11 keeps references to the bound variables and writes them while parsing, after this
  // function has returned. The shared pointer captured by the returned action keeps them alive
  // until the command has run.
  auto options = std::make_shared<CImageOptions>();
  CImageArgs& args = options->args;
  sub.require_subcommand(1);
  CLI::App* info = sub.add_subcommand("info", "show the image's configuration area");
  CLI::App* insert = sub.add_subcommand("insert-sn", "write the image with a serial inserted");
  // Both subcommands bind IMAGE and --ic to the same fields. That works because exactly one
  // subcommand is required, so only one of them fills the fields.
  for (CLI::App* command : {info, insert}) {
    command->set_help_flag("-h,--help", "print this help and exit");
    command->add_option("IMAGE", args.image, "the image file (.vxf)")->required();
    command->add_option("--ic", args.ic, "the controller (default: the first that fits)")
        ->type_name("NAME");
    // Records which subcommand was parsed; RunImage chooses between RunInfo and RunInsert by this
    // name.
    command->final_callback([&args, command] { args.command = command->get_name(); });
  }
  insert->add_option("--sn", args.sn, "the serial number to insert")
      ->type_name("SERIAL")
      ->required();
  insert->add_option("--sn-address", options->snAddress, "as the key \"SN Address\" (default 0)")
      ->type_name("N");
  insert->add_option("--sn-function", options->snFunction, "as the key \"SN Function\" (default 0)")
      ->type_name("N");
  insert->add_option("--out", args.out, "the image file to write")->type_name("FILE")->required();
  return [options] {
    // The numbers are converted before the image is opened, so a malformed one is reported even
    // when the file is missing as well.
    if (auto error = ReadNumbers(options->args, options->snAddress, options->snFunction))
      return UsageError("image " + options->args.command, *error);
    return RunImage(options->args);
  };
}

}  // namespace

const CSubcommand kImageCommand = {"image", "show what a burn writes from an image", &DefineImage};
