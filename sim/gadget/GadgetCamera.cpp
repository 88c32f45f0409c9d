/*
 * Keeps one simulated controller attached to the kernel as a USB device while it is on the bus.
 * Run opens a gadget for each generation of the controller and hands it to Serve, which fetches
 * requests until that generation ends. Handle answers the streaming and error code controls
 * locally and passes the rest to ControlTransfer. m_simulator is held only around calls on the
 * controller and m_codeMutex only around the error codes, so neither is held during USB traffic.
 */
#include "sim/gadget/GadgetCamera.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/SystemError.h"
#include "sim/controller/SimController.h"
#include "sim/gadget/RawGadget.h"

namespace {
constexpr uint8_t kStreamingInterface = 1;
constexpr uint8_t kProbeControl = 1;
constexpr uint8_t kCommitControl = 2;
// Equal to kCommitControl without a clash: this selector is matched on the control interface, that
// one on the streaming interface.
constexpr uint8_t kRequestErrorCodeControl = 2;
constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetLen = 0x85;
constexpr uint8_t kGetInfo = 0x86;
constexpr uint8_t kCodeNotReady = 1;

// The one format and frame of the simulated streaming interface, at 30 frames per second.
constexpr uint32_t kFrameInterval = 333'333;
constexpr uint32_t kMaxVideoFrameSize = 640 * 480 * 2;
constexpr uint32_t kMaxPayloadTransferSize = 3072;

// Writes little-endian, as USB wants, whatever the host's byte order: 333,333 (0x00051615) becomes
// 15 16 05 00.
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

CGadgetCamera::CGadgetCamera(size_t index, CSimController& controller, std::mutex& simulator,
                             COptions options)
    : m_index(index), m_controller(controller), m_simulator(simulator), m_options(options) {
  m_probe[0] = 1;  // bmHint: the frame interval is fixed
  m_probe[2] = 1;  // bFormatIndex
  m_probe[3] = 1;  // bFrameIndex
  Put32(&m_probe[4], kFrameInterval);
}

void CGadgetCamera::SetStallCode(std::optional<uint8_t> code) {
  std::lock_guard lock(m_codeMutex);
  m_stallCode = code;
}

bool CGadgetCamera::NeedsWake() const {
  const uint64_t served = m_served.load();
  // While nothing is presented, Run polls by itself and there is no wait to interrupt.
  if (served == 0) return false;
  return !m_controller.IsOnBus() || m_controller.Generation() != served;
}

void CGadgetCamera::Log(const char* format, ...) const {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "gadget: camera %zu: %s\n", m_index + 1, text);
}

void CGadgetCamera::Run(const std::atomic<bool>& stop) {
  while (!stop) {
    bool onBus;
    uint64_t generation;
    CSimUsbIdentity identity;
    bool romCode = false;
    {
      // One lock covers all the reads, so that bus state, generation and identity belong together.
      // The controller may move on right after; Serve compares the generation again before its
      // first wait.
      std::lock_guard lock(m_simulator);
      onBus = m_controller.IsOnBus();
      generation = m_controller.Generation();
      if (onBus) identity = m_controller.PresentedIdentity();
      romCode = m_controller.CodeMode() == SimCodeMode::kRom;
    }
    if (!onBus) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    CRawGadget gadget;
    std::string error;
    if (!gadget.Open(m_options.udcDriver, m_options.udcDevice, error)) {
      Log("%s", error.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    {
      std::lock_guard lock(m_codeMutex);
      m_lastCode = 0;
    }
    m_served = generation;
    Log("connected on %s as VID_%04X&PID_%04X&REV_%04X (%s code)", m_options.udcDevice.c_str(),
        identity.vendorId, identity.productId, identity.bcdDevice, romCode ? "ROM" : "vendor");
    Serve(gadget, generation, stop);
    // Cleared before the gadget closes, so that NeedsWake stops asking for a signal once the
    // waiting is over.
    m_served = 0;
    gadget.Close();
    Log("disconnected");
  }
}

void CGadgetCamera::Serve(CRawGadget& gadget, uint64_t generation, const std::atomic<bool>& stop) {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGUSR1);
  while (!stop) {
    {
      std::lock_guard lock(m_simulator);
      if (!m_controller.IsOnBus() || m_controller.Generation() != generation) return;
    }
    usb_ctrlrequest request{};
    // The wake-up signal may only interrupt the wait, never a transfer under way.
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    // A wait that ends with neither a control request nor a failure goes round the loop, which
    // checks `stop` and the generation again; that is how a wake-up leads to a reconnect.
    const CRawGadget::Event event = gadget.Fetch(request);
    pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    if (event == CRawGadget::Event::kFailed) {
      Log("%s", gadget.LastError().c_str());
      return;
    }
    if (event == CRawGadget::Event::kControl) Handle(gadget, request, generation);
  }
}

bool CGadgetCamera::StreamingRequest(CRawGadget& gadget, const usb_ctrlrequest& r) {
  const uint8_t selector = uint8_t(r.wValue >> 8);
  // Takes either direction of a class request to the interface itself, 0x21 or 0xA1, with the
  // interface in the low byte of wIndex and entity 0 in the high byte. A wValue of 0x0100 is the
  // probe control, 0x0200 the commit control.
  if ((r.bRequestType & 0x7F) != 0x21 || (r.wIndex & 0xFF) != kStreamingInterface ||
      (r.wIndex >> 8) != 0 || (selector != kProbeControl && selector != kCommitControl))
    return false;
  const uint16_t length = r.wLength;
  if (r.bRequest == kSetCur) {
    // All of wLength is read to finish the data stage, but at most 48 bytes are kept; a 26-byte
    // update leaves the rest of m_probe alone. Probe and commit share that one state.
    std::vector<uint8_t> data(length);
    if (gadget.Read(data.data(), length))
      std::copy_n(data.begin(), std::min(data.size(), m_probe.size()), m_probe.begin());
    return true;
  }
  if (r.bRequest == kGetInfo) {
    const uint8_t info = 0x03;
    gadget.Write(&info, std::min<uint16_t>(length, 1));
    return true;
  }
  if (r.bRequest == kGetLen) {
    // The size of the control for the UVC version the camera declares (1.0).
    const uint8_t size[2] = {26, 0};
    gadget.Write(size, std::min<uint16_t>(length, 2));
    return true;
  }
  // The remaining requests, such as current, minimum, maximum and default, get the same answer.
  // The two sizes overwrite whatever the host sent; the second ends at offset 26, so it still fits
  // the UVC 1.0 length.
  std::array<uint8_t, 48> answer = m_probe;
  Put32(&answer[18], kMaxVideoFrameSize);
  Put32(&answer[22], kMaxPayloadTransferSize);
  gadget.Write(answer.data(), std::min<uint16_t>(length, answer.size()));
  return true;
}

bool CGadgetCamera::ErrorCodeRequest(CRawGadget& gadget, const usb_ctrlrequest& r) {
  if (r.bRequestType != 0xA1 || (r.wIndex & 0xFF) != kSimVideoControlInterface ||
      (r.wIndex >> 8) != 0 || (r.wValue >> 8) != kRequestErrorCodeControl)
    return false;
  std::optional<uint8_t> code;
  {
    std::lock_guard lock(m_codeMutex);
    code = m_lastCode;
  }
  if (m_options.verbose) Log("  request error code %d", code ? int(*code) : -1);
  if (code) {
    gadget.Write(&*code, std::min<uint16_t>(r.wLength, 1));
  } else {
    gadget.Stall();
  }
  return true;
}

void CGadgetCamera::Handle(CRawGadget& gadget, const usb_ctrlrequest& r, uint64_t generation) {
  const bool in = r.bRequestType & USB_DIR_IN;
  const uint16_t length = r.wLength;
  if (m_options.verbose)
    Log("request %02x %02x value %04x index %04x length %u", r.bRequestType, r.bRequest, r.wValue,
        r.wIndex, length);
  // Both return before m_lastCode is updated, so reading the error code does not reset it.
  if (StreamingRequest(gadget, r) || ErrorCodeRequest(gadget, r)) return;

  std::vector<uint8_t> data(length);
  // The data of an OUT request must be taken before the controller can look at it; the host
  // sees that stage succeed whatever the controller makes of the bytes.
  if (!in && length && !gadget.Read(data.data(), length)) {
    Log("%s", gadget.LastError().c_str());
    return;
  }
  TransferResult result;
  {
    std::lock_guard lock(m_simulator);
    result = m_controller.ControlTransfer(generation, false, r.bRequestType, r.bRequest, r.wValue,
                                          r.wIndex, data.data(), length, m_options.holdMs);
  }
  const bool classRequest = (r.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
  if (result.ok()) {
    if (classRequest) {
      std::lock_guard lock(m_codeMutex);
      m_lastCode = 0;
    }
    // The gadget is configured before the request is answered, so the host does not see success
    // first. A failure here is logged and the request is still answered.
    if ((r.bRequestType & 0x7F) == 0 && r.bRequest == USB_REQ_SET_CONFIGURATION &&
        !gadget.Configure())
      Log("%s", gadget.LastError().c_str());
    // An IN request sends the bytes transferred, which may be fewer than wLength, and a request
    // without data needs an empty read as its acknowledgement. An OUT request with data was
    // already completed by the earlier Read.
    bool answered = true;
    if (in) {
      answered = gadget.Write(data.data(), uint16_t(result.transferred));
    } else if (length == 0) {
      answered = gadget.Read(nullptr, 0);
    }
    if (!answered) Log("%s", gadget.LastError().c_str());
    return;
  }
  // A controller that left the bus answers nothing; the device is disconnected next.
  if (result.error == kSysDeviceNotConnected) {
    Log("request %02x %02x: the camera has left the bus", r.bRequestType, r.bRequest);
    return;
  }
  if (classRequest) {
    std::lock_guard lock(m_codeMutex);
    // The code the host can fetch next: 1 for not ready, otherwise the configured one, where
    // nullopt makes ErrorCodeRequest stall.
    m_lastCode = result.error == kSysNotReady ? std::optional<uint8_t>(kCodeNotReady) : m_stallCode;
  }
  if (result.error == kSysSemTimeout) {
    Log("request %02x %02x value %04x: no answer for %u ms", r.bRequestType, r.bRequest, r.wValue,
        m_options.holdMs);
    // Sleeps without m_simulator, so other users of the simulator go on while the host's wait runs
    // out.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_options.holdMs));
  } else if (m_options.verbose) {
    Log("  refused (error %u)", result.error);
  }
  // Only a request still open can be stalled. An OUT request with data is already complete, so its
  // refusal shows only in the log and, for a class request, in m_lastCode.
  if (in || length == 0) {
    // raw_gadget holds the request until it is answered; after the host gave up it only
    // needs releasing.
    if (!gadget.Stall() && result.error != kSysSemTimeout) Log("%s", gadget.LastError().c_str());
    if (result.error == kSysSemTimeout)
      Log("request %02x %02x value %04x: released", r.bRequestType, r.bRequest, r.wValue);
  } else {
    Log("request %02x %02x value %04x: refused after its data was taken (error %u)", r.bRequestType,
        r.bRequest, r.wValue, result.error);
  }
}
