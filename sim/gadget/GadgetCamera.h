#pragma once

#include <linux/usb/ch9.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class CSimController;
class CRawGadget;

// One simulated controller presented to the kernel as a USB device through raw_gadget. Every
// request on endpoint 0 goes to the controller, except what it does not model: the streaming
// interface's probe and commit controls (which uvcvideo needs answered before it binds) and
// the request error code control, which reports why the last class request stalled.
//
// The device follows the controller on and off the bus: when the controller resets (to its
// ROM or to new code) or is unplugged, the gadget disconnects, and when the controller comes
// back it connects again with the descriptors of the code it now runs, as a real camera
// re-enumerates.
class CGadgetCamera {
 public:
  struct COptions {
    std::string udcDriver = "dummy_udc";
    std::string udcDevice = "dummy_udc.0";
    // How long a transfer that times out is held before it is stalled: longer than the
    // host waits, so that the host sees the time-out.
    uint32_t holdMs = 6000;
    bool verbose = false;
  };

  // `simulator` guards the controller and the clock it runs on.
  CGadgetCamera(size_t index, CSimController& controller, std::mutex& simulator, COptions options);

  // Serves the controller until `stop` is set; the thread's SIGUSR1 must be blocked, and is
  // let through only while it waits for the host.
  void Run(const std::atomic<bool>& stop);
  // True when the device presented is not the controller's present self (or none should be):
  // the serving thread must be woken (SIGUSR1) to follow it. Call with `simulator` held.
  bool NeedsWake() const;

  // The request error code given for stalled class requests; nullopt: that control stalls.
  void SetStallCode(std::optional<uint8_t> code);

 private:
  void Serve(CRawGadget& gadget, uint64_t generation, const std::atomic<bool>& stop);
  void Handle(CRawGadget& gadget, const usb_ctrlrequest& request, uint64_t generation);
  bool StreamingRequest(CRawGadget& gadget, const usb_ctrlrequest& request);
  bool ErrorCodeRequest(CRawGadget& gadget, const usb_ctrlrequest& request);
  void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  const size_t m_index;
  CSimController& m_controller;
  std::mutex& m_simulator;
  const COptions m_options;
  std::atomic<uint64_t> m_served{0};  // the generation presented now, 0 while disconnected
  std::mutex m_codeMutex;
  std::optional<uint8_t> m_stallCode = 6;  // invalid control
  std::optional<uint8_t> m_lastCode = 0;   // the code of the last class request
  std::array<uint8_t, 48> m_probe{};       // the streaming parameters last set
};
