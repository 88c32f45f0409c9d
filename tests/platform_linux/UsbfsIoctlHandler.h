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
// here: a claim while bound is refused (busy), DISCONNECT unbinds, CONNECT binds again.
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
  // "GETDRIVER 0", "DISCONNECT 0", "CLAIM 0", ... in the order they came.
  std::vector<std::string> DriverLog();

 private:
  static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  bool Handle(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void DriverIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Note(const char* what, unsigned interfaceNumber);

  IUsbDevice& m_device;
  UMockdevIoctlBase* m_base;
  std::atomic<bool> m_unplugged{false};
  std::mutex m_mutex;
  std::set<uint8_t> m_bound;
  std::set<uint8_t> m_claimed;
  std::deque<UMockdevIoctlData*> m_done;      // URBs waiting to be reaped
  std::vector<UMockdevIoctlData*> m_pending;  // URBs the device never answered
  int m_emptyReaps = 0;
  std::vector<std::string> m_driverLog;
};
