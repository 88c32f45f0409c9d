// lumicarve-gadget: the cameras of a simulated station presented to the kernel as USB devices
// through raw_gadget, camera N on the UDC dummy_udc.(N-1) of dummy_hcd, so that the kernel's
// own USB stack (usbfs, uvcvideo, udev) meets the simulated controllers.
//
//   lumicarve-gadget --station DIR [--fault FAULT]... [--hold-ms N] [--verbose]
//
// DIR/config.ini names the cameras in its "Lumicarve Simulator" section, and each keeps its
// code storage in DIR/sim/camera-N.bin, as on the simulated station. The station's time runs
// with the real clock. Lines on standard input arm more faults while it runs ("fault FAULT"),
// set the request error code of camera N ("code N CODE", CODE a number or none), unplug and
// plug a camera ("unplug N", "plug N") and drop every fault ("clear"). SIGTERM or SIGINT end
// it; the storage files are then up to date.
#include <getopt.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/IniFile.h"
#include "sim/controller/SimController.h"
#include "sim/gadget/GadgetCamera.h"
#include "sim/gadget/GadgetFault.h"
#include "sim/station/SimStation.h"

namespace {

void OnWake(int) {}

int Usage(const char* why) {
  std::fprintf(stderr,
               "lumicarve-gadget: %s\n"
               "usage: lumicarve-gadget --station DIR [--fault FAULT]... [--hold-ms N] "
               "[--verbose]\n",
               why);
  return 2;
}

class CGadgetStation {
 public:
  CGadgetStation(std::unique_ptr<CSimStation> station, const CGadgetCamera::COptions& options)
      : m_station(std::move(station)) {
    for (size_t i = 0; i < m_station->CameraCount(); ++i) {
      CGadgetCamera::COptions o = options;
      o.udcDevice = "dummy_udc." + std::to_string(i);
      m_cameras.push_back(std::make_unique<CGadgetCamera>(i, m_station->Camera(i), m_simulator, o));
    }
  }

  bool Arm(const std::string& text, std::string& error) {
    CGadgetFault f;
    if (!ParseGadgetFault(text, f, error)) return false;
    if (f.camera >= m_cameras.size()) {
      error = "no camera " + std::to_string(f.camera + 1);
      return false;
    }
    std::lock_guard lock(m_simulator);
    m_station->Camera(f.camera).InjectFault(f.fault);
    if (f.setsCode) m_cameras[f.camera]->SetStallCode(f.code);
    return true;
  }

  // One line of the control input.
  void Control(const std::string& line) {
    std::istringstream words(line);
    std::string verb, rest, value;
    words >> verb;
    std::string error;
    size_t n = 0;
    if (verb == "fault") {
      std::getline(words, rest);
      if (!Arm(rest, error)) std::fprintf(stderr, "gadget: %s\n", error.c_str());
    } else if (verb == "clear") {
      std::lock_guard lock(m_simulator);
      for (size_t i = 0; i < m_station->CameraCount(); ++i) m_station->Camera(i).ClearFaults();
    } else if ((verb == "unplug" || verb == "plug" || verb == "code") && words >> n && n >= 1 &&
               n <= m_cameras.size()) {
      std::lock_guard lock(m_simulator);
      CSimController& camera = m_station->Camera(n - 1);
      if (verb == "unplug") camera.Unplug();
      if (verb == "plug") camera.Plug();
      if (verb == "code" && words >> value)
        m_cameras[n - 1]->SetStallCode(
            value == "none"
                ? std::nullopt
                : std::optional<uint8_t>(uint8_t(std::strtoul(value.c_str(), nullptr, 0))));
    } else if (!verb.empty()) {
      std::fprintf(stderr, "gadget: cannot do \"%s\"\n", line.c_str());
      return;
    }
    std::fprintf(stderr, "gadget: done: %s\n", line.c_str());
  }

  int Run() {
    // Only the serving threads take the wake-up signal, and only while they wait; the main
    // thread takes the stop signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    struct sigaction wake {};
    wake.sa_handler = OnWake;  // no SA_RESTART: the wait for the host ends
    sigaction(SIGUSR1, &wake, nullptr);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto& camera : m_cameras) threads.emplace_back([&camera, &stop] { camera->Run(stop); });
    std::thread([this] {
      for (std::string line; std::getline(std::cin, line);) Control(line);
    }).detach();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    auto last = std::chrono::steady_clock::now();
    for (;;) {
      const timespec tick{0, 5'000'000};
      if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) break;
      std::lock_guard lock(m_simulator);
      const auto now = std::chrono::steady_clock::now();
      m_station->Clock().AdvanceUs(
          uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count()));
      last = now;
      for (size_t i = 0; i < m_cameras.size(); ++i)
        if (m_cameras[i]->NeedsWake()) pthread_kill(threads[i].native_handle(), SIGUSR1);
    }
    stop = true;
    for (auto& thread : threads) {
      pthread_kill(thread.native_handle(), SIGUSR1);
      thread.join();
    }
    // The control thread may still wait on its input: the storage goes back to its files
    // under the lock, and the process ends without waiting for that thread.
    m_simulator.lock();
    m_cameras.clear();
    m_station.reset();
    // Not fflush(nullptr): that would wait for stdin, which the control thread holds.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }

 private:
  std::mutex m_simulator;
  std::unique_ptr<CSimStation> m_station;
  std::vector<std::unique_ptr<CGadgetCamera>> m_cameras;
};

}  // namespace

int main(int argc, char** argv) {
  static const option kOptions[] = {{"station", required_argument, nullptr, 's'},
                                    {"fault", required_argument, nullptr, 'f'},
                                    {"hold-ms", required_argument, nullptr, 'h'},
                                    {"verbose", no_argument, nullptr, 'v'},
                                    {nullptr, 0, nullptr, 0}};
  std::string stationDir;
  std::vector<std::string> faults;
  CGadgetCamera::COptions options;
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 's':
        stationDir = optarg;
        break;
      case 'f':
        faults.push_back(optarg);
        break;
      case 'h':
        options.holdMs = uint32_t(std::strtoul(optarg, nullptr, 0));
        break;
      case 'v':
        options.verbose = true;
        break;
      default:
        return Usage("unknown option");
    }
  }
  if (stationDir.empty() || optind < argc) return Usage("--station DIR is needed, nothing else");
  CIniFile config(stationDir + "/config.ini");
  if (!config.Load() || !CSimStation::Selected(config))
    return Usage(
        "the station's config.ini has no \"Lumicarve Simulator\" section with \"Cameras\"");
  std::string error;
  std::unique_ptr<CSimStation> station = CSimStation::Create(config, stationDir, error);
  if (!station) {
    std::fprintf(stderr, "lumicarve-gadget: %s\n", error.c_str());
    return 1;
  }
  CGadgetStation gadget(std::move(station), options);
  for (const std::string& fault : faults) {
    if (!gadget.Arm(fault, error)) return Usage(error.c_str());
  }
  return gadget.Run();
}
