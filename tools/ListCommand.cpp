/*
 * Lists the attached cameras and names the catalogue controller each one matches. RunList checks
 * the station directory and its config.ini, then builds the camera environment from either a
 * simulated station or the real device enumerator and command lock. One CKvCam made from that
 * environment does the listing, and PrintCameras uses it again to describe each camera and,
 * through MatchedController, to open it and read its identification registers. A camera that
 * cannot be opened still gets a row, with question marks for controller and memory.
 */
#include "tools/ListCommand.h"

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Config.h"
#include "base/IniFile.h"
#include "device/BuiltinIcTypes.h"
#include "device/IcRegisters.h"
#include "platform/Clock.h"
#include "platform/CommandLock.h"
#include "platform/DeviceAccessAdvice.h"
#include "platform/DeviceEnumerator.h"
#include "platform/ProgramDirectory.h"
#include "sim/station/SimStation.h"
#include "transport/KvCam.h"

namespace {
constexpr const char* kCommandLockName = "ICOperateSync_2014_3_28";

// The built-in catalogue entry the camera's identification registers match: its "Ic Name"
// and its memory type; nullopt when the camera cannot be asked or matches none.
std::optional<CIcTypeInfo> MatchedController(CKvCam& camera, DevInst devInst) {
  // The camera has to be open for the register read below; a nonzero result means it could not be
  // opened, and there is nothing to close.
  if (camera.KvCam_CreateCamera(devInst) != 0) return std::nullopt;
  const CIcRegisters registers = ReadIcRegisters([&camera](std::array<uint8_t, 2>& bytes) {
    return camera.KvCam_ReadMem(kIcIdentificationAddress, 2, bytes.data(), nullptr, nullptr, 0) ==
           1;
  });
  // Closed before the catalogue search, whatever the read gave, because the same CKvCam object
  // opens the next camera in the list.
  camera.KvCam_Close();
  // The first entry with an equal register pair wins. An entry may list several pairs, and
  // matching one is enough.
  for (int i = 0; std::optional<CIcTypeInfo> info = BuiltinIcTypeInfo(i); ++i)
    for (const CIcRegisters& regs : info->registers)
      if (regs == registers) return info;
  return std::nullopt;
}

void PrintCameras(CKvCam& camera, const std::vector<UsbCameraFunction>& cameras) {
  // A set, so that advice shared by several cameras prints once. It is held back until after the
  // table and goes to standard error, which keeps the rows together.
  std::set<std::string> advice;
  bool matched = false;
  // Hub: the speed class of the host controller the camera hangs from (3 USB 3, 2 USB 2).
  // Controller and Memory: the catalogue entry the camera matched, and its memory type.
  std::printf("%-3s %-28s %-10s %-3s %-10s %-8s %-40s %s\n", "#", "VID/PID/REV", "Location", "Hub",
              "Controller", "Memory", "Path", "Capability");
  for (size_t i = 0; i < cameras.size(); ++i) {
    const UsbCameraFunction& f = cameras[i];
    char ids[40];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X&REV_%04X", f.vendorId, f.productId,
                  f.bcdDevice);
    uint32_t error = 0;
    std::string capability = camera.KvCam_DescribeDevice(f.devInst, &error);
    if (error != 0) {
      capability = "cannot be opened (error " + std::to_string(error) + ")";
      if (std::string what = DeviceAccessAdvice(error); !what.empty()) advice.insert(what);
    }
    if (f.interfaceNumber != 0) capability += "; not the camera's first function";
    std::optional<CIcTypeInfo> controller;
    // Registers are read only from a camera that could be described without error; the others keep
    // an empty controller.
    if (error == 0) controller = MatchedController(camera, f.devInst);
    matched = matched || controller.has_value();
    std::printf("%-3zu %-28s %-10s %-3u %-10s %-8s %-40s %s\n", i, ids, f.locationPath.c_str(),
                f.hubSpeedClass, controller ? controller->icName.c_str() : "?",
                controller ? controller->memoryType.c_str() : "?", f.identifier.c_str(),
                capability.c_str());
  }
  // The note explains the Memory column, so it is left out when no row shows a memory type.
  if (matched)
    std::printf(
        "Memory is the catalogue's type for the controller. Whether a camera boots from MTP,\n"
        "OTP or an 8-bit-address EEPROM is known only from its image (lumicarve image info).\n");
  for (const std::string& what : advice) std::fprintf(stderr, "lumicarve list: %s\n", what.c_str());
}

int RunList(std::string stationDir) {
  // The check comes before the empty name is replaced, because the program's own directory and a
  // directory given with --station are checked by different functions.
  const std::string problem = stationDir.empty() ? ProgramDirectoryProblem(false)
                                                 : StationDirectoryProblem(stationDir, false);
  if (!problem.empty()) {
    std::fprintf(stderr, "lumicarve list: %s\n", problem.c_str());
    return 1;
  }
  if (stationDir.empty()) stationDir = ProgramDirectoryNoSlash();

  CIniFile config(stationDir + "/config.ini");
  config.Load();  // a station without config.ini uses the defaults and the real backends
  if (const std::string problem = ConfigFileProblem(config); !problem.empty()) {
    std::fprintf(stderr, "lumicarve list: %s\n", problem.c_str());
    return 1;
  }
  // Any nonzero value counts as 1: a "Lib Type" of 5 selects 1, and a missing key selects 0.
  const int selection = config.ReadInt(kConfigSection, "Lib Type", 0) == 0 ? 0 : 1;

  CCamEnvironment env;
  env.transportSelection = selection;
  // These owners are declared before camera on purpose: env holds plain pointers into them, and
  // locals are destroyed in reverse order, so the camera goes first. The clock likewise goes
  // before the station whose clock it was given.
  std::unique_ptr<CSimStation> station;
  std::unique_ptr<CScopedClock> clock;
  std::unique_ptr<IDeviceEnumerator> enumerator;
  std::unique_ptr<ICommandLock> lock;
  if (CSimStation::Selected(config)) {
    std::string error;
    station = CSimStation::Create(config, stationDir, error);
    if (!station) {
      std::fprintf(stderr, "lumicarve list: %s\n", error.c_str());
      return 1;
    }
    for (const std::string& note : station->Notes())
      std::fprintf(stderr, "note: %s\n", note.c_str());
    // Installed before any camera call and held until RunList returns, so the listing runs on the
    // simulated station's clock.
    clock = std::make_unique<CScopedClock>(station->Clock());
    env.enumerator = &station->Bus().Enumerator();
    env.commandLock = &station->CommandLock();
  } else {
    enumerator = CreateDeviceEnumerator();
    std::string whyNot;
    // Without the lock the command gives up before any camera is touched.
    lock = OpenCommandLock(kCommandLockName, &whyNot);
    if (!lock) {
      std::fprintf(stderr, "lumicarve list: the command lock cannot be used (%s)\n",
                   whyNot.c_str());
      return 1;
    }
    env.enumerator = enumerator.get();
    env.commandLock = lock.get();
  }
  CKvCam camera(env);

  std::vector<UsbCameraFunction> cameras;
  uint32_t count = 0;
  const uint32_t error = camera.KvCam_ListDevice(&cameras, &count, 1);
  if (error != 0) {
    std::fprintf(stderr, "lumicarve list: the cameras cannot be listed (error %u)\n", error);
    return 1;
  }
  // An empty list is a valid answer and ends with 0, unlike a failed listing, which ends with 1.
  if (cameras.empty()) {
    std::printf("no camera found\n");
    return 0;
  }
  PrintCameras(camera, cameras);
  return 0;
}

std::function<int()> DefineList(CLI::App& sub) {
  // Shared with the returned action because the option parser fills the string only after this
  // function has returned.
  auto stationDir = std::make_shared<std::string>();
  sub.add_option("--station", *stationDir, "the station directory (default: its own)")
      ->type_name("DIR");
  return [stationDir] { return RunList(*stationDir); };
}

}  // namespace

const CSubcommand kListCommand = {"list", "list the attached cameras and their controllers",
                                  &DefineList};
