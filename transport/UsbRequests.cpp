/*
 * Sends control requests through the device's ControlTransfer. The descriptor readers reduce each
 * transfer to one error code, while the vendor request hands back the whole result. The
 * configuration reader runs its fixed-length counterpart twice, first to learn the size.
 */
#include "transport/UsbRequests.h"

#include "base/Trace.h"
#include "platform/SystemError.h"

namespace {

constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kDeviceDescriptor = 1;
constexpr uint8_t kConfigurationDescriptor = 2;
constexpr uint8_t kStringDescriptor = 3;

const void* AsStatus(uint32_t error) { return reinterpret_cast<const void*>(uintptr_t{error}); }

}  // namespace

TransferResult UsbVendorRequest(IUsbDevice& device, uint8_t requestType, uint8_t request,
                                uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                                uint32_t timeoutMs) {
  DebugTrace("requestType is 0x%02x, request is 0x%02x\n", requestType, request);
  return device.ControlTransfer(requestType, request, value, index, data, length, timeoutMs);
}

uint32_t GetDeviceDescriptor(IUsbDevice& device, uint8_t* descriptor18) {
  // The high byte of wValue is the descriptor type and the low byte its index, so 1 << 8 = 0x0100
  // asks for device descriptor 0.
  TransferResult r = device.ControlTransfer(kStandardIn, kGetDescriptor, kDeviceDescriptor << 8, 0,
                                            descriptor18, 18, kUsbRequestTimeoutMs);
  if (r.ok() && r.transferred < 18) r.error = kSysGenFailure;
  if (!r.ok()) DebugTrace("Urb failed %p\n", AsStatus(r.error));
  return r.error;
}

uint32_t GetConfigureDescriptor(IUsbDevice& device, uint8_t* buf, uint16_t length) {
  TransferResult r =
      device.ControlTransfer(kStandardIn, kGetDescriptor, kConfigurationDescriptor << 8, 0, buf,
                             length, kUsbRequestTimeoutMs);
  if (r.ok() && r.transferred < length) r.error = kSysGenFailure;
  if (!r.ok()) DebugTrace("GetConfigureDescriptor failed, UrbStatus %p\n", AsStatus(r.error));
  return r.error;
}

uint32_t GetStringDescriptor(IUsbDevice& device, uint8_t* buf, uint16_t length, uint8_t index,
                             uint16_t language) {
  const TransferResult r = device.ControlTransfer(
      kStandardIn, kGetDescriptor, static_cast<uint16_t>(kStringDescriptor << 8 | index), language,
      buf, length, kUsbRequestTimeoutMs);
  // A short answer passes here: string lengths vary, and the received count is not reported to the
  // caller.
  if (!r.ok()) DebugTrace("GetStringDescriptor failed, UrbStatus %p\n", AsStatus(r.error));
  return r.error;
}

uint32_t ReadConfigurationDescriptor(IUsbDevice& device, std::vector<uint8_t>* descriptor) {
  uint8_t head[9] = {};
  if (uint32_t e = GetConfigureDescriptor(device, head, sizeof head)) return e;
  // Little-endian total at bytes 2 and 3: 0x22, 0x01 gives 0x0122, or 290 bytes.
  const uint16_t total = static_cast<uint16_t>(head[2] | head[3] << 8);
  // A total below 9 could not even cover the header just read.
  if (total < sizeof head) return kSysGenFailure;
  // Filled locally first, so that a failed second read leaves the caller's vector unchanged.
  std::vector<uint8_t> whole(total);
  if (uint32_t e = GetConfigureDescriptor(device, whole.data(), total)) return e;
  *descriptor = std::move(whole);
  return 0;
}
