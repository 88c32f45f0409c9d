#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/ShellRun.h"

// What the guest tests run on: inside the test guest, as root, with raw_gadget and
// dummy_hcd loaded and udev running (tests/kernel/run-guest.sh sets that up).
bool InTestGuest();

using CRun = CShellRun;

// A command of the shell, with its output.
CRun RunCommand(const std::string& command);
// A project program (LUMICARVE_TOOL) with arguments.
CRun RunTool(const std::string& arguments);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

// Two station directories in a fresh directory of their own: the gadget's, whose config.ini
// lists the simulated cameras (and whose sim/camera-N.bin hold their storage), and the
// burner's, which uses the real backends. The gadget presents the cameras to the kernel.
class CGuestStation {
 public:
  CGuestStation();
  ~CGuestStation();
  CGuestStation(const CGuestStation&) = delete;
  CGuestStation& operator=(const CGuestStation&) = delete;

  const std::filesystem::path& GadgetDir() const { return m_gadgetDir; }
  const std::filesystem::path& StationDir() const { return m_stationDir; }
  std::string Station() const { return "'" + m_stationDir.string() + "'"; }

  // Starts lumicarve-gadget for the cameras ("VTX7372, VTX7357:eeprom16"), with more of its
  // options; false when it could not be started.
  bool StartGadget(const std::string& cameras, const std::string& options = {});
  // Waits until `count` cameras are bound to uvcvideo and udev has handled their events.
  bool WaitForCameras(size_t count, int timeoutMs = 30'000);
  // One line of the gadget's control input; waits until the gadget has done it.
  bool Control(const std::string& line, int timeoutMs = 10'000);
  // Ends the gadget; its storage files are then up to date. True when it ended by itself.
  bool StopGadget();
  std::string GadgetLog() const { return ReadFile(m_root / "gadget.log"); }

  // The burner's config.ini: "Lib Type" and more lines of section "Lumicarve Config".
  void Configure(int libType, const std::string& moreLines = {});

 private:
  std::filesystem::path m_root, m_gadgetDir, m_stationDir;
  pid_t m_gadget = -1;
  FILE* m_control = nullptr;
};

// udevadm of the udev run by the guest.
std::string Udevadm();
