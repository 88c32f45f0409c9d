#pragma once

#include <linux/usb/ch9.h>

#include <cstdint>
#include <string>

// One USB device presented on a UDC through the kernel's raw_gadget (/dev/raw-gadget): the
// program answers every request on endpoint 0 itself. Opening it connects the device to the
// host; closing it disconnects the device.
class CRawGadget {
 public:
  enum class Event { kInterrupted, kConnect, kControl, kFailed };

  CRawGadget() = default;
  ~CRawGadget() { Close(); }
  CRawGadget(const CRawGadget&) = delete;
  CRawGadget& operator=(const CRawGadget&) = delete;

  // Binds a high-speed device to the UDC `device` of `driver` ("dummy_udc", "dummy_udc.0")
  // and connects it; false with the reason in `error`.
  bool Open(const std::string& driver, const std::string& device, std::string& error);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // Waits for the next event; kInterrupted when a signal arrived first.
  Event Fetch(usb_ctrlrequest& request);
  // Answers the request waiting on endpoint 0: the data of an IN request, the data of an
  // OUT request (read into `data`), or its status stage (length 0). False when the host has
  // gone (disconnected, or it gave up the request).
  bool Write(const uint8_t* data, uint16_t length);
  bool Read(uint8_t* data, uint16_t length);
  bool Stall();
  // The host chose the configuration: the UDC may now draw the configured current.
  bool Configure();

  const std::string& LastError() const { return m_lastError; }

 private:
  bool Io(unsigned long request, uint8_t* data, uint16_t length, const char* what);

  int m_fd = -1;
  std::string m_lastError;
};
