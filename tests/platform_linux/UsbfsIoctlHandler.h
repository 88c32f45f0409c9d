#pragma once

#include <umockdev.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/UsbDevice.h"

// Answers the usbfs ioctls of one emulated USB device node as the kernel would, passing
// each control URB to an IUsbDevice. The camera driver's binding of each interface is kept
// here: a claim while bound is refused (busy). The camera driver holds the control interface
// (0) and the streaming interfaces with it: DISCONNECT of interface 0 unbinds them all, and
// CONNECT of interface 0 binds them all again. A class or standard request to an interface
// this node has not claimed is refused at submission with EBUSY while the driver holds the
// interface (libusb reports an I/O error), and claims the interface for the node otherwise.
// Runs on umockdev's worker thread; never blocks it.
class CUsbfsIoctlHandler {
 public:
  CUsbfsIoctlHandler(IUsbDevice& device, std::set<uint8_t> boundInterfaces);
  ~CUsbfsIoctlHandler();

  UMockdevIoctlBase* Base() { return m_base; }

  // The device left the bus: every further ioctl fails with ENODEV.
  void Unplug() { m_unplugged = true; }

  bool IsBound(uint8_t interfaceNumber);
  bool IsClaimed(uint8_t interfaceNumber);
  // How many times the camera driver let go of the control interface so far.
  uint64_t BindingCount();
  // "GETDRIVER 0", "DISCONNECT 0", "CLAIM 0", ... in the order they came; a request to an
  // interface not claimed first adds "UNCLAIMED n".
  std::vector<std::string> DriverLog();

 private:
  static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  bool Handle(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void DriverIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Note(const char* what, unsigned interfaceNumber);
  // Whether a URB's request may go to the device (the kernel's check of the recipient);
  // 0 or the errno of the refusal.
  int CheckRecipient(const uint8_t* setup);

  IUsbDevice& m_device;
  UMockdevIoctlBase* m_base;
  std::atomic<bool> m_unplugged{false};
  std::mutex m_mutex;
  std::set<uint8_t> m_bound;
  std::set<uint8_t> m_driverInterfaces;  // what the camera driver binds when connected
  uint64_t m_unbinds = 0;
  std::set<uint8_t> m_claimed;
  std::deque<UMockdevIoctlData*> m_done;      // URBs waiting to be reaped
  std::vector<UMockdevIoctlData*> m_pending;  // URBs the device never answered
  int m_emptyReaps = 0;
  std::vector<std::string> m_driverLog;
};
