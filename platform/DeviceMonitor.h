#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Event.h"

// The arrival or removal of a USB camera function.
struct DeviceChange {
  enum Kind { kArrived, kRemoved };
  Kind kind = kArrived;
  std::string identifier;  // the function's identifier text, as the enumerator lists it
  uint8_t interfaceNumber = 0;
  std::string locationPath;
  // The device node the function had (0 when no longer known at its removal).
  uint8_t busNumber = 0;
  uint8_t deviceNumber = 0;
};

// Follows camera functions arriving and leaving. Changes go to one callback, on the
// monitor's own thread (simulated: on the thread that plugs the device); the callback must
// return quickly. A function may be reported as arrived twice: when it appears, and when the
// camera driver takes it (its video node then exists). Taking the interface away from the
// camera driver, as a USB claim does, is not a removal.
class IDeviceMonitor {
 public:
  using Callback = std::function<void(const DeviceChange&)>;

  virtual ~IDeviceMonitor() = default;

  // Starts delivering changes; 0 or a SystemError number. The callback may be empty when
  // only the events below are wanted.
  virtual uint32_t Start(Callback onChange) = 0;
  // No callback runs once Stop returned. Not to be called from the callback.
  virtual void Stop() = 0;

  // Manual-reset events set by every arrival and every removal. A waiter resets the event,
  // acts, then waits on it through the Clock (IClock::WaitEvent), which lets the virtual
  // clock run the simulated bus meanwhile.
  virtual CEvent& ArrivedEvent() = 0;
  virtual CEvent& RemovedEvent() = 0;
};

// Delivery shared by the monitors: the callback, then the event of the change's kind.
class CDeviceMonitorBase : public IDeviceMonitor {
 public:
  CEvent& ArrivedEvent() override { return m_arrived; }
  CEvent& RemovedEvent() override { return m_removed; }

 protected:
  void SetCallback(Callback onChange);
  void Deliver(const DeviceChange& change);

 private:
  std::mutex m_mutex;
  Callback m_callback;
  CEvent m_arrived{true};
  CEvent m_removed{true};
};

// The platform's monitor (Linux: a udev monitor on the usb subsystem).
std::unique_ptr<IDeviceMonitor> CreateDeviceMonitor();
