/*
 * Runs shell commands for the guest tests and drives the gadget as a child process. StartGadget
 * writes its configuration and forks it with a pipe as standard input; Control writes lines to
 * that pipe and polls gadget.log, which receives the child's standard error, for the reply.
 * WaitForCameras watches sysfs instead, and StopGadget ends and reaps the child, which the
 * destructor does before it deletes the directories.
 */
#include "GuestStation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

bool InTestGuest() { return ::geteuid() == 0 && fs::exists("/dev/raw-gadget"); }

std::string Udevadm() {
  const char* path = std::getenv("LUMICARVE_UDEVADM");
  return path ? path : "udevadm";
}

CRun RunCommand(const std::string& command) { return RunShell(command); }

CRun RunTool(const std::string& arguments) {
  return RunCommand("'" LUMICARVE_TOOL "' " + arguments);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

CGuestStation::CGuestStation() {
  // mkdtemp overwrites the X characters in place, so the path needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "lc_guest_XXXXXX").string();
  if (::mkdtemp(pattern.data())) m_root = pattern;
  m_gadgetDir = m_root / "gadget";
  m_stationDir = m_root / "station";
  fs::create_directories(m_gadgetDir);
  fs::create_directories(m_stationDir);
}

CGuestStation::~CGuestStation() {
  StopGadget();
  std::error_code ignored;
  fs::remove_all(m_root, ignored);
}

void CGuestStation::Configure(int libType, const std::string& moreLines) {
  WriteFile(m_stationDir / "config.ini",
            "[Lumicarve Config]\r\nLib Type=" + std::to_string(libType) + "\r\n" + moreLines);
}

bool CGuestStation::StartGadget(const std::string& cameras, const std::string& options) {
  WriteFile(m_gadgetDir / "config.ini", "[Lumicarve Simulator]\r\nCameras=" + cameras + "\r\n");
  int control[2];
  // Both ends close on exec; only the copy that dup2 puts on descriptor 0 stays open in the
  // gadget.
  if (::pipe2(control, O_CLOEXEC) != 0) return false;
  // exec replaces the shell, so m_gadget is the gadget's own pid and StopGadget signals and reaps
  // it directly.
  const std::string command = "exec '" LUMICARVE_GADGET "' --station '" + m_gadgetDir.string() +
                              "' " + options + " 2>>'" + (m_root / "gadget.log").string() + "'";
  m_gadget = ::fork();
  if (m_gadget < 0) return false;
  if (m_gadget == 0) {
    ::dup2(control[0], 0);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(control[0]);
  m_control = ::fdopen(control[1], "w");
  return m_control != nullptr;
}

bool CGuestStation::WaitForCameras(size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t bound = 0;
    // Camera N is expected at port 1 of bus N: for a count of 2, interface 0 of 1-1 and 2-1 must
    // both link to uvcvideo.
    for (size_t bus = 1; bus <= count; ++bus) {
      std::error_code ec;
      const fs::path driver =
          fs::read_symlink("/sys/bus/usb/devices/" + std::to_string(bus) + "-1:1.0/driver", ec);
      if (!ec && driver.filename() == "uvcvideo") ++bound;
    }
    if (bound == count) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return RunCommand("'" + Udevadm() + "' settle -t 20").status == 0;
}

bool CGuestStation::Control(const std::string& line, int timeoutMs) {
  if (!m_control) return false;
  std::fprintf(m_control, "%s\n", line.c_str());
  std::fflush(m_control);
  const std::string done = "gadget: done: " + line + "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (GadgetLog().find(done) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool CGuestStation::StopGadget() {
  // No running child counts as success, so the destructor may call this after a test already has.
  if (m_gadget <= 0) return true;
  ::kill(m_gadget, SIGTERM);
  int status = 0;
  ::waitpid(m_gadget, &status, 0);
  m_gadget = -1;
  if (m_control) std::fclose(m_control);
  m_control = nullptr;
  // Death by the signal itself gives false; the gadget has to handle SIGTERM and exit with 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
