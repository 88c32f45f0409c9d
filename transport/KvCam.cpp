/*
 * Holds at most one current camera and routes commands to it. Opening goes from the enumerator's
 * function data to a CCamDevRecord, through ProbeCapability, and ends in a CCamDev, or in a
 * CVtxCam when vendor commands were found, which KvCam_SetCurrent installs. The command entry
 * points pick a transport with one of the Rule functions and pass it to Run, which reduces the
 * outcome to 1 or 0. An environment with an enumerator has to be set before a camera can be
 * opened. The device monitor's callback shares the removal watch with the other methods under
 * m_mutex.
 */
#include "transport/KvCam.h"

#include <cstring>
#include <vector>

#include "base/Trace.h"
#include "platform/Clock.h"
#include "platform/DeviceAccessAdvice.h"
#include "platform/DeviceMonitor.h"
#include "platform/SystemError.h"
#include "transport/CamDev.h"
#include "transport/CamUsbRequests.h"
#include "transport/CapabilityProbe.h"
#include "transport/ExtUnit.h"
#include "transport/ExtUnitV4l2.h"
#include "transport/VendorRequestV1.h"
#include "transport/VendorRequestV2.h"

namespace {
constexpr uint32_t kMaxAncestors = 31;
constexpr uint32_t kWakeStepMs = 200;
// A camera that keeps answering "not ready" while it wakes up from suspend is given up.
constexpr uint32_t kWakeLimitMs = 5000;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kNoRootHub = 2;

std::string ManufacturerOfStack(const CCamDevRecord& r) { return r.function.manufacturer; }

const std::vector<uint8_t>* DeviceDescriptorOf(CCamDev& cam) {
  CCamDevRecord& r = cam.Record();
  // The descriptor is read once and kept in the record. The outcome is judged by size alone: a USB
  // device descriptor has 18 bytes, so a shorter one yields nullptr and is read again on the next
  // call.
  if (r.caps.deviceDescriptor.size() < 18 && r.usb)
    CamReadDeviceDescriptor(*r.usb, r.caps.deviceDescriptor);
  return r.caps.deviceDescriptor.size() >= 18 ? &r.caps.deviceDescriptor : nullptr;
}

// indexByte is the offset of a string index within the device descriptor, not the index itself: 14
// holds the manufacturer's and 16 the serial number's.
int ReadDescriptorString(CCamDev& cam, size_t indexByte, std::string* text) {
  const std::vector<uint8_t>* d = DeviceDescriptorOf(cam);
  if (!d || !cam.Record().usb) return 0;
  return CamReadString(*cam.Record().usb, (*d)[indexByte], kCamStringLanguage, *text) == 0;
}

// Turns the transports' convention (0 is success) into that of the public methods (1 is success).
// A missing transport and a failed command both come out as 0, and the command's error code is
// dropped here.
template <typename Fn>
int Run(CVendorCmdCommon* transport, Fn&& fn) {
  return transport && fn(*transport) == 0 ? 1 : 0;
}

// A camera the operator can make usable (permission, another program holding it) gets the way
// to do it in the log, below the failure's own line.
void TraceAccessAdvice(uint32_t error) {
  const std::string advice = DeviceAccessAdvice(error);
  if (!advice.empty()) DebugTrace("%s\n", advice.c_str());
}
}  // namespace

CKvCam::CKvCam() = default;

CKvCam::CKvCam(const CCamEnvironment& environment) { KvCam_SetEnvironment(environment); }

// An empty environment closes the camera and stops the monitor, whose callback holds a pointer to
// this object and must not run after it is gone.
CKvCam::~CKvCam() { KvCam_SetEnvironment({}); }

bool CKvCam::StopRequested() const { return m_env.stopRequested && m_env.stopRequested(); }

void CKvCam::OnDeviceChange(const DeviceChange& change) {
  std::lock_guard lock(m_mutex);
  // An empty identifier means that no watch is running, and then arrivals are dropped as well.
  // While one runs, an arrival of whatever device sets m_arrival, with no comparison against the
  // watched function.
  if (m_watchedIdentifier.empty()) return;
  if (change.kind == DeviceChange::kArrived) {
    m_arrival.Set();
    return;
  }
  if (change.identifier != m_watchedIdentifier) return;
  // A removal reported without its node still names the watched function.
  if (change.deviceNumber != 0 &&
      (change.busNumber != m_watchedBus || change.deviceNumber != m_watchedDevice))
    return;
  // The flag stays set until the next KvCam_WatchRemoval, so a removal is still seen by a caller
  // who looks later. The event ends a wait that is in progress.
  m_watchedRemoved = true;
  m_wake.Set();
}

// The extension-unit object of the transport selection.
CExtUnitBase* CKvCam::SelectionExtUnit() {
  CCamDev* cam = CurrentCamera();
  if (!cam) return nullptr;
  // Selection 0 means direct USB access; every other value means the camera stack. The result
  // follows the setting and not the path found by the probe, so it can be null although the camera
  // has a working transport.
  if (m_env.transportSelection == 0) return cam->UsbExtUnit();
  return cam->StackExtUnit();
}
CVendorCmdCommon* CKvCam::CommandTransport() {
  CCamDev* cam = CurrentCamera();
  return cam ? cam->CommandTransport() : nullptr;
}
CVendorCmdCommon* CKvCam::RuleC(uint32_t) { return CommandTransport(); }
CVendorCmdCommon* CKvCam::RuleCP(uint32_t flags) {
  // With the flag, this rule takes the USB extension unit whatever the transport selection is. If
  // the camera has none, the command fails and does not fall back to the command transport.
  if (!(flags & kKvCamFlagExtUnit)) return CommandTransport();
  CCamDev* cam = CurrentCamera();
  return cam ? cam->UsbExtUnit() : nullptr;
}
CVendorCmdCommon* CKvCam::RuleCX(uint32_t flags) {
  // Differs from RuleCP in that the flag leads to the unit of the transport selection, so it also
  // works for a camera opened through the camera stack.
  if (flags & kKvCamFlagExtUnit) return SelectionExtUnit();
  return CommandTransport();
}
CVendorCmdCommon* CKvCam::RuleEX(uint32_t) { return SelectionExtUnit(); }
CVendorCmdCommon* CKvCam::RuleE(uint32_t) { return SelectionExtUnit(); }

uint32_t CKvCam::ReadFunction(DevInst devInst, UsbCameraFunction& f) {
  if (!m_env.enumerator) return kSysInvalidFunction;
  return m_env.enumerator->GetCameraFunction(devInst, f);
}

// Record steps shared by both kinds: the function as listed, its names and location.
uint32_t CKvCam::StartRecord(CCamDevRecord* record, DevInst devInst, CCamDevRecord::Kind kind) {
  *record = CCamDevRecord{};
  // The kind is set before the function is read, so even a record whose reading failed carries it.
  // The assignment above has already released a device that the record held before.
  record->kind = kind;
  UsbCameraFunction f;
  const uint32_t error = ReadFunction(devInst, f);
  if (error != 0) {
    DebugTrace("SetupDiEnumDeviceInfo failed %d\n", static_cast<int>(error));
    return error;
  }
  record->devInst = devInst;
  record->classFlag = 1;
  record->friendlyName = f.friendlyName;
  record->locationPath = f.locationPath;
  record->interfaceNumber = f.interfaceNumber;
  record->hubSpeedClass = f.hubSpeedClass;
  DebugTrace("[1] Got Location Information %s\n", f.locationPath.c_str());
  DebugTrace("Checking device %s\n", f.identifier.c_str());
  // The move comes last because the names, the location and the log lines above still read from f.
  record->function = std::move(f);
  return 0;
}

CCamDevRecord& CCamDevRecord::operator=(CCamDevRecord&& other) noexcept {
  if (this == &other) return *this;
  // Gives up this record's own device first. Once interfaceNumber and usb are overwritten, the old
  // claim could no longer be released with its own number.
  Release();
  kind = other.kind;
  classFlag = other.classFlag;
  devInst = other.devInst;
  function = std::move(other.function);
  friendlyName = std::move(other.friendlyName);
  locationPath = std::move(other.locationPath);
  interfaceNumber = other.interfaceNumber;
  hubSpeedClass = other.hubSpeedClass;
  ancestors = std::move(other.ancestors);
  usb = std::move(other.usb);
  // The claim travels with the device handle. The source ends up with neither, so a Release on it
  // cannot give back the interface that this record now owns.
  interfaceClaimed = other.interfaceClaimed;
  other.interfaceClaimed = false;
  stackUnit = std::move(other.stackUnit);
  caps = std::move(other.caps);
  return *this;
}

void CCamDevRecord::Release() {
  // The interface is released while the device is still open, hence before usb is reset. Calling
  // this again does nothing, as the flag is cleared and both pointers are empty.
  if (usb && interfaceClaimed) usb->ReleaseInterface(interfaceNumber);
  interfaceClaimed = false;
  usb.reset();
  stackUnit.reset();
}

void CKvCam::KvCam_SetEnvironment(const CCamEnvironment& environment) {
  // The order matters: the camera was built with parts of the old environment, and the old monitor
  // has to be stopped while m_env still points to it.
  KvCam_Close();
  if (m_env.monitor) m_env.monitor->Stop();
  m_env = environment;
  // A monitor that fails to start is dropped from the environment, so it is not stopped later. The
  // camera functions go on without device change reports.
  if (m_env.monitor &&
      m_env.monitor->Start([this](const DeviceChange& change) { OnDeviceChange(change); }) != 0)
    m_env.monitor = nullptr;
}

void CKvCam::KvCam_SetCurrent(std::unique_ptr<CCamDev> camera) {
  // Declared outside the locked block so that the old camera is destroyed after the mutex is
  // released. Closing a device may take time, and OnDeviceChange needs the same mutex.
  std::unique_ptr<CCamDev> old;
  {
    std::lock_guard lock(m_mutex);
    old = std::move(m_current);
    m_current = std::move(camera);
    // A wake meant for the previous camera must not end the first wait of the new one.
    m_wake.Reset();
  }
}

void CKvCam::KvCam_WatchRemoval(const UsbCameraFunction& function) {
  std::lock_guard lock(m_mutex);
  // The identifier, the bus and the device number are stored together under the lock, and an
  // earlier removal is forgotten, so OnDeviceChange never compares against a half-updated watch.
  m_watchedIdentifier = function.identifier;
  m_watchedBus = function.busNumber;
  m_watchedDevice = function.deviceNumber;
  m_watchedRemoved = false;
}

bool CKvCam::KvCam_WatchedRemoved() {
  std::lock_guard lock(m_mutex);
  return m_watchedRemoved;
}

bool CKvCam::KvCam_EndWatch() {
  std::lock_guard lock(m_mutex);
  // Ending the watch and reading the result happen under one lock, so no removal can slip in
  // between. m_watchedRemoved itself is kept, and KvCam_WatchedRemoved goes on reporting it.
  m_watchedIdentifier.clear();
  return m_watchedRemoved;
}

uint32_t CKvCam::KvCam_ListDevice(std::vector<UsbCameraFunction>* list, uint32_t* count,
                                  int /*classKind*/) {
  if (!list || !count) return kSysInvalidParameter;
  // Both outputs are emptied before the enumerator is checked, so a caller without one sees an
  // empty list along with the error.
  list->clear();
  *count = 0;
  IDeviceEnumerator* e = m_env.enumerator;
  if (!e) return kSysInvalidFunction;
  // One camera stack lists the camera functions whatever class a caller asks for.
  *list = e->ListCameraFunctions();
  *count = static_cast<uint32_t>(list->size());
  return 0;
}

// Opens the device in steps: fill the record, open the USB device, claim the video-control
// interface, record the hubs above it, then wait until it answers. A failure after the claim goes
// through Release, so the interface is given back.
uint32_t CKvCam::KvCam_OpenDevice(CCamDevRecord* record, DevInst devInst) {
  if (!record) return kSysInvalidParameter;
  uint32_t error = StartRecord(record, devInst, CCamDevRecord::kUsb);
  if (error != 0) return error;
  // Not null here: StartRecord has already failed with kSysInvalidFunction if there is no
  // enumerator.
  IDeviceEnumerator* e = m_env.enumerator;
  error = e->OpenUsbDevice(record->function, record->usb);
  if (error != 0) {
    DebugTrace("GetDevInstInterfaceHandle fail %d\n", static_cast<int>(error));
    TraceAccessAdvice(error);
    return error;
  }
  // Class requests to the video-control interface need it claimed; the camera driver is
  // detached from it until the record is released.
  DebugTrace("KvProxy_Open by handle %08X\n", devInst);
  error = record->usb->ClaimInterface(record->interfaceNumber);
  if (error != 0) {
    DebugTrace("KvProxy_Open failed %d, device handle : %08X\n", static_cast<int>(error), devInst);
    TraceAccessAdvice(error);
    // Resetting the handle is enough at this point, because interfaceClaimed is still false and
    // there is no interface to give back.
    record->usb.reset();
    return error;
  }
  record->interfaceClaimed = true;
  DebugTrace("KvProxy_Open hDev=%08X\n", devInst);

  const std::vector<UsbDeviceRef>& chain = record->function.ancestors;
  // At most 31 ancestors are recorded. The root hub check below uses the full chain, so a longer
  // one is cut in the record but still accepted.
  for (size_t i = 0; i < chain.size() && i < kMaxAncestors; ++i) {
    record->ancestors.push_back(chain[i].devInst);
    DebugTrace("-> [%08X] %s\n", chain[i].devInst, chain[i].identifier.c_str());
  }
  if (!record->function.underRootHub || chain.empty()) {
    DebugTrace("No matching device found\n");
    record->Release();
    return kNoRootHub;
  }
  DebugTrace("Search for device location completed, last device: %s\n",
             chain.back().identifier.c_str());

  // A camera that is awake answers at once; only one waking up from a suspend is waited for.
  IClock& clock = GetClock();
  uint32_t waited = 0;
  for (;;) {
    std::vector<uint8_t> desc;
    error = CamReadDeviceDescriptor(*record->usb, desc);
    if (error != kSysNotReady) break;
    // With steps of 200 ms the limit is reached after 25 sleeps. The descriptor is then read a
    // 26th time, and only if that also says "not ready" does the open fail.
    if (waited >= kWakeLimitMs) {
      DebugTrace("KvCam_OpenDevice device did not wake up in %u ms\n", waited);
      record->Release();
      return kErrorTimeout;
    }
    clock.SleepMs(kWakeStepMs);
    waited += kWakeStepMs;
    DebugTrace("KvCam_OpenDevice wait for device to wakeup from SS\n");
  }
  // An error other than "not ready" is logged but does not fail the open; the device stays open
  // and claimed, and the caller gets 0.
  if (error != 0) DebugTrace("KvCam_OpenDevice check SS resume fail %d\n", static_cast<int>(error));
  DebugTrace("KvCam_OpenDevice success\n");
  return 0;
}

uint32_t CKvCam::KvCam_FillStackRecord(CCamDevRecord* record, DevInst devInst,
                                       CCamDevRecord::Kind kind) {
  if (!record) return kSysInvalidParameter;
  uint32_t error = StartRecord(record, devInst, kind);
  if (error != 0) return error;
  // The stack path opens only the extension unit: record->usb stays empty and nothing is claimed.
  // Later code has to test usb before it reads descriptors.
  error = m_env.enumerator->OpenExtensionUnit(record->function, record->stackUnit);
  if (error != 0) {
    DebugTrace("No korvane extension unit found\n");
    TraceAccessAdvice(error);
  }
  return error;
}

// Opens, probes and builds the new camera completely before it replaces the current one. On an
// error the previous camera therefore stays current, and the new record is cleaned up when it goes
// out of scope.
uint32_t CKvCam::KvCam_CreateCamera(DevInst devInst) {
  if (!m_env.enumerator) return kSysInvalidFunction;
  CCamDevRecord record;
  uint32_t error = 0;
  switch (m_env.transportSelection) {
    case 0:
      error = KvCam_OpenDevice(&record, devInst);
      break;
    case 2:
      error = KvCam_FillStackRecord(&record, devInst, CCamDevRecord::kCameraStackMF);
      break;
    default:
      error = KvCam_FillStackRecord(&record, devInst, CCamDevRecord::kCameraStack);
      break;
  }
  if (error != 0) return error;
  // Must run before the record is moved into a camera object: it fills record.caps, and
  // vendorCommand there decides which class is built.
  ProbeCapability(record, m_env.commandLock, *m_env.enumerator, false);
  std::unique_ptr<CCamDev> camera;
  if (record.caps.vendorCommand) {
    auto vtx = std::make_unique<CVtxCam>(std::move(record), m_env.commandLock, m_env.i2cHost,
                                         m_env.stopRequested);
    // A camera with vendor commands but without usable transports is not installed; the unique_ptr
    // destroys it together with the record it took over.
    if (!vtx->BuildTransports()) return kVcmdFail;
    camera = std::move(vtx);
  } else {
    camera = std::make_unique<CCamDev>(std::move(record));
  }
  KvCam_SetCurrent(std::move(camera));
  m_lastDevInst = devInst;
  return 0;
}

uint32_t CKvCam::KvCam_GetCount() {
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  if (KvCam_ListDevice(&list, &count, 1) != 0) return 0;
  return count;
}

DevInst CKvCam::KvCam_OpenFirst(int index) {
  // An already open camera wins: its device instance is returned and index is not looked at. To
  // open another one, call KvCam_Close first.
  if (CCamDev* cam = CurrentCamera()) return cam->Record().devInst;
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  if (index < 0 || KvCam_ListDevice(&list, &count, 1) != 0 || uint32_t(index) >= count) return 0;
  const DevInst devInst = list[index].devInst;
  if (KvCam_CreateCamera(devInst) != 0) return 0;
  // The camera has to be created before it can be judged, because KvCam_Qualify asks the extension
  // unit of the current camera. One that does not qualify, or whose interface number is not 0, is
  // closed again.
  if (!KvCam_Qualify() || CurrentCamera()->Record().interfaceNumber != 0) {
    KvCam_Close();
    return 0;
  }
  return devInst;
}

DevInst CKvCam::KvCam_OpenByIndex(int* index) {
  if (!index) return 0;
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  // Setting *index to -1 tells the caller that the list is exhausted or could not be read. When a
  // listed camera merely fails to open or qualify, the index is left alone, so the caller can go
  // on with the next one.
  if (KvCam_ListDevice(&list, &count, 1) != 0 || *index < 0 || uint32_t(*index) >= count) {
    *index = -1;
    return 0;
  }
  const UsbCameraFunction& f = list[*index];
  // Through the camera stack only interface number 0 is accepted; with direct USB access
  // (selection 0) any number passes. The conditions are tested in order, so KvCam_Qualify runs
  // only on the camera just created.
  if (KvCam_CreateCamera(f.devInst) == 0 && KvCam_Qualify() &&
      (m_env.transportSelection == 0 || f.interfaceNumber == 0))
    return f.devInst;
  // Also reached when KvCam_CreateCamera failed, so a camera that was current before this call is
  // closed too.
  KvCam_Close();
  return 0;
}

void CKvCam::KvCam_Close() { KvCam_SetCurrent(nullptr); }

int CKvCam::KvCam_IsRejected() {
  CCamDev* cam = CurrentCamera();
  // StartRecord sets classFlag to 1, so for a record it filled the interface number decides:
  // anything but 0 counts as rejected.
  return cam && cam->Record().classFlag == 1 && cam->Record().interfaceNumber != 0;
}

DevInst CKvCam::KvCam_GetDevInst() {
  CCamDev* cam = CurrentCamera();
  return cam ? cam->Record().devInst : 0;
}

int CKvCam::KvCam_Qualify() {
  CExtUnitBase* unit = SelectionExtUnit();
  return unit && unit->DevQualify() == 1;
}

int CKvCam::KvCam_GetPortAndParent(DevInst device, uint32_t* port, DevInst* parent) {
  if (!port || !parent) return 0;
  UsbCameraFunction f;
  // When the enumerator can no longer read the function, for example after the camera was
  // unplugged, the copy kept in the current camera's record answers, provided it is the same
  // device instance.
  if (ReadFunction(device, f) != 0) {
    CCamDev* cam = CurrentCamera();
    if (!cam || cam->Record().devInst != device) return 0;
    f = cam->Record().function;
  }
  *port = f.portNumber;
  *parent = f.parentHub.devInst;
  return 1;
}

int CKvCam::KvCam_GetDeviceIdText(int index, std::string* text) {
  if (!text) return 0;
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  // The index refers to a fresh listing made by this call. If devices came or went since an
  // earlier listing, the same index may name another camera.
  if (index < 0 || KvCam_ListDevice(&list, &count, 1) != 0 || uint32_t(index) >= count) return 0;
  *text = list[index].identifier;
  return 1;
}

int CKvCam::KvCam_GetFriendlyName(std::string* text) {
  CCamDev* cam = CurrentCamera();
  if (!cam || !text) return 0;
  *text = cam->Record().friendlyName;
  return 1;
}

int CKvCam::KvCam_GetLocation(std::string* text) {
  CCamDev* cam = CurrentCamera();
  if (!cam || !text) return 0;
  *text = cam->Record().locationPath;
  return 1;
}

int CKvCam::KvCam_GetIds(uint16_t* vid, uint16_t* pid, uint16_t* rev, std::string* manufacturer) {
  CCamDev* cam = CurrentCamera();
  if (!cam || !vid || !pid || !rev) return 0;
  CCamDevRecord& r = cam->Record();
  // A record from the camera stack has no USB handle to read from, so the values come from the
  // function as it was listed. Only a direct USB record asks the device.
  if (r.kind != CCamDevRecord::kUsb) {
    *vid = r.function.vendorId;
    *pid = r.function.productId;
    *rev = r.function.bcdDevice;
    if (manufacturer) *manufacturer = ManufacturerOfStack(r);
    return 1;
  }
  // The 16-bit fields of the descriptor are stored low byte first: bytes 34 12 at offset 8 give
  // the vendor ID 0x1234. The product ID follows at 10 and the device release at 12.
  const std::vector<uint8_t>* d = DeviceDescriptorOf(*cam);
  if (!d) return 0;
  *vid = static_cast<uint16_t>((*d)[8] | (*d)[9] << 8);
  *pid = static_cast<uint16_t>((*d)[10] | (*d)[11] << 8);
  *rev = static_cast<uint16_t>((*d)[12] | (*d)[13] << 8);
  // A manufacturer string that cannot be read does not fail the call; the text is emptied and the
  // three numbers are still returned.
  if (manufacturer && !ReadDescriptorString(*cam, 14, manufacturer)) manufacturer->clear();
  return 1;
}

int CKvCam::KvCam_GetManufacturer(std::string* text) {
  CCamDev* cam = CurrentCamera();
  if (!cam || !text) return 0;
  if (cam->Record().kind != CCamDevRecord::kUsb) {
    *text = cam->Record().function.manufacturer;
    return 1;
  }
  return ReadDescriptorString(*cam, 14, text);
}

int CKvCam::KvCam_GetSerialNumber(std::string* text) {
  CCamDev* cam = CurrentCamera();
  if (!cam || !text) return 0;
  if (cam->Record().kind != CCamDevRecord::kUsb) {
    *text = cam->Record().function.serial;
    return 1;
  }
  return ReadDescriptorString(*cam, 16, text);
}

int CKvCam::KvCam_GetMipiMode() {
  CVendorCmdCommon* unit = SelectionExtUnit();
  if (!unit) return 0;
  uint8_t status[32] = {};
  if (unit->GetDevStatus(0, status, 32) != 0) return 0;
  // Comparing 8 bytes includes the terminating zero of the 7-character text, so a longer text with
  // the same beginning does not match. The field fills the last 8 bytes of the 32-byte status.
  if (std::memcmp(status + 24, "MIPI IO", 8) == 0) return 1;
  if (std::memcmp(status + 24, "MIPISIM", 8) == 0) return 2;
  return 0;
}

int CKvCam::KvCam_HasBulkEndpoint(DevInst device) {
  CCamDev* cam = CurrentCamera();
  // The device argument is only checked for 0; the answer is about the current camera. Camera
  // stack selections return 0, since the configuration descriptor is read over direct USB.
  if (device == 0 || !cam || m_env.transportSelection != 0) return 0;
  CCamDevRecord& r = cam->Record();
  if (r.caps.configDescriptor.empty() && r.usb)
    CamReadConfigDescriptor(*r.usb, r.caps.configDescriptor);
  return HasBulkEndpoint(r.caps.configDescriptor);
}

std::string CKvCam::KvCam_DescribeDevice(DevInst devInst, uint32_t* error) {
  // Closing first frees a device that this object may itself hold claimed. The described camera is
  // closed again at the end, so no camera is current after this call.
  KvCam_Close();
  const uint32_t e = KvCam_CreateCamera(devInst);
  if (error) *error = e;
  if (e != 0) return {};
  std::string text = KvCam_DescribeCapability();
  // Only a camera with vendor commands is asked to qualify; a plain one is described without the
  // remark. The current camera exists here because KvCam_CreateCamera returned 0.
  if (CurrentCamera()->Caps().vendorCommand && !KvCam_Qualify()) text += " (does not qualify)";
  KvCam_Close();
  return text;
}

std::string CKvCam::KvCam_DescribeCapability() {
  CCamDev* cam = CurrentCamera();
  if (!cam) return {};
  const CCapabilityRecord& caps = cam->Caps();
  if (!caps.vendorCommand) return "no vendor commands";
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (caps.vendorRequestV2) add("vendor requests V2");
  if (caps.vendorRequestV1) add("vendor requests V1");
  const std::string unit = "extension unit " + std::to_string(caps.extUnitId);
  if (caps.extUnitPath == CCapabilityRecord::kPathUsbExtUnit) add(unit + " over USB");
  if (caps.extUnitPath == CCapabilityRecord::kPathCameraStack ||
      caps.extUnitPath == CCapabilityRecord::kPathCameraStackMF)
    add(unit + " over the camera driver");
  if (caps.intelHost) add("Intel I2C host");
  if (caps.irFunction) add("IR function");
  return text;
}

void CKvCam::KvCam_Wake() {
  std::lock_guard lock(m_mutex);
  // Without a camera the event is not set. KvCam_SetCurrent swaps the camera and resets the event
  // under the same lock, so a wake cannot carry over to a camera installed later.
  if (m_current) m_wake.Set();
}

int CKvCam::KvCam_ChangeDataControlSize(DevInst /*device*/, uint16_t* size) {
  CCamDev* cam = CurrentCamera();
  if (!cam || !size) return 0;
  // The carrier of the path the camera is actually reached on.
  CExtUnitBase* unit = nullptr;
  // Follows the path found by the probe and not the transport selection. With no extension unit
  // path the result is 0 and *size is unchanged.
  switch (cam->Caps().extUnitPath) {
    case CCapabilityRecord::kPathCameraStack:
    case CCapabilityRecord::kPathCameraStackMF:
      unit = cam->StackExtUnit();
      break;
    case CCapabilityRecord::kPathUsbExtUnit:
      unit = cam->UsbExtUnit();
      break;
    default:
      break;
  }
  return unit ? static_cast<int>(unit->ChangeDataControlSize(size)) : 0;
}

int CKvCam::KvCam_GetDevStatusAny(DevInst /*device*/, uint8_t* buf104, int useExtUnit,
                                  uint32_t flags) {
  CCamDev* cam = CurrentCamera();
  if (!cam || !buf104) return 0;
  CVendorCmdCommon* t = nullptr;
  const CCapabilityRecord& caps = cam->Caps();
  // An explicit request for the extension unit takes the USB one and tries nothing else: without
  // it the result is 0. Otherwise the first match wins, in this order: camera stack, Intel host,
  // MIPI bridge, V2 requests, V1 requests, USB extension unit.
  if (useExtUnit || (flags & kKvCamFlagExtUnit)) {
    t = cam->UsbExtUnit();
  } else if (caps.extUnitPath == CCapabilityRecord::kPathCameraStack && cam->StackExtUnit()) {
    t = cam->StackExtUnit();
  } else if (caps.extUnitPath == CCapabilityRecord::kPathCameraStackMF && cam->StackExtUnit()) {
    t = cam->StackExtUnit();
  } else if (cam->IntelMipiHost()) {
    t = cam->IntelMipiHost();
  } else if (cam->MipiVendorCmd()) {
    t = cam->MipiVendorCmd();
  } else if (caps.vendorRequestV2 && cam->V2()) {
    t = cam->V2();
  } else if (caps.vendorRequestV1 && cam->V1()) {
    t = cam->V1();
  } else if (caps.extUnitPath != CCapabilityRecord::kPathNone) {
    t = cam->UsbExtUnit();
  }
  // The caller's buffer must hold 104 bytes; its size cannot be checked here.
  return Run(t, [&](CVendorCmdCommon& c) { return c.GetDevStatus(0, buf104, 104); });
}

// --- Command entry points ---

int CKvCam::KvCam_ResetToRom(uint32_t flags) {
  // RuleC ignores its argument, so kKvCamFlagExtUnit has no effect on this command or on the code
  // and MTP commands below.
  return Run(RuleC(flags), [](CVendorCmdCommon& c) { return c.ResetToRom(); });
}
int CKvCam::KvCam_ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                           void* user, uint32_t flags) {
  return Run(RuleC(flags),
             [&](CVendorCmdCommon& c) { return c.ReadCode(addr, len, buf, progress, user); });
}
int CKvCam::KvCam_MTP_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode,
                           VcmdProgress progress, void* user, uint32_t flags) {
  return Run(RuleC(flags),
             [&](CVendorCmdCommon& c) { return c.MTP_Read(addr, len, buf, mode, progress, user); });
}
int CKvCam::KvCam_MTP_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                            void* user, uint32_t flags) {
  return Run(RuleC(flags),
             [&](CVendorCmdCommon& c) { return c.MTP_Write(addr, len, buf, 3, progress, user); });
}
int CKvCam::KvCam_MTP_WriteTag(uint32_t flags) {
  return Run(RuleC(flags), [](CVendorCmdCommon& c) { return c.MTP_WriteTag(); });
}
int CKvCam::KvCam_MTP_Erase(uint32_t size, uint32_t flags) {
  return Run(RuleC(flags), [&](CVendorCmdCommon& c) { return c.MTP_Erase(size); });
}

int CKvCam::KvCam_NorFlash_Erase(uint32_t flags) {
  // From here to KvCam_SetPowerMipi the commands go by RuleCP: kKvCamFlagExtUnit moves them from
  // the command transport to the USB extension unit.
  return Run(RuleCP(flags), [](CVendorCmdCommon& c) { return c.NorFlash_Erase(); });
}
int CKvCam::KvCam_NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                 VcmdProgress progress, void* user, uint32_t flags) {
  return Run(RuleCP(flags),
             [&](CVendorCmdCommon& c) { return c.NorFlash_Write(addr, len, buf, progress, user); });
}
int CKvCam::KvCam_NorFlash_WriteTag(uint32_t flags) {
  return Run(RuleCP(flags), [](CVendorCmdCommon& c) { return c.NorFlash_WriteTag(); });
}
int CKvCam::KvCam_SPI_SF_WriteTag(uint32_t flags) {
  return Run(RuleCP(flags), [](CVendorCmdCommon& c) { return c.SPI_SF_WriteTag(); });
}
int CKvCam::KvCam_I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                                void* user, uint32_t flags) {
  return Run(RuleCP(flags),
             [&](CVendorCmdCommon& c) { return c.I2C_EEP8_Read(addr, len, buf, progress, user); });
}
int CKvCam::KvCam_I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                 VcmdProgress progress, void* user, uint32_t flags) {
  return Run(RuleCP(flags),
             [&](CVendorCmdCommon& c) { return c.I2C_EEP8_Write(addr, len, buf, progress, user); });
}
int CKvCam::KvCam_I2C_EEP8_WriteTag(uint32_t flags) {
  return Run(RuleCP(flags), [](CVendorCmdCommon& c) { return c.I2C_EEP8_WriteTag(); });
}
int CKvCam::KvCam_I2C_EEP8_Erase(uint32_t size, uint32_t flags) {
  return Run(RuleCP(flags), [&](CVendorCmdCommon& c) { return c.I2C_EEP8_Erase(size); });
}
int CKvCam::KvCam_I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                              VcmdProgress progress, void* user, uint32_t flags) {
  return Run(RuleCP(flags), [&](CVendorCmdCommon& c) {
    return c.I2CLongRead(slave, reg, len, buf, progress, user);
  });
}
int CKvCam::KvCam_SetPowerMipi(uint8_t value, uint32_t flags) {
  return Run(RuleCP(flags), [&](CVendorCmdCommon& c) { return c.SetPowerMipi(value); });
}

int CKvCam::KvCam_ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                          void* user, uint32_t flags) {
  // From here to KvCam_GetDevStatus the commands go by RuleCX, so the flag picks the unit of the
  // transport selection, which may be the camera stack's.
  return Run(RuleCX(flags),
             [&](CVendorCmdCommon& c) { return c.ReadMem(addr, len, buf, progress, user); });
}
int CKvCam::KvCam_WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                           void* user, uint32_t flags) {
  return Run(RuleCX(flags),
             [&](CVendorCmdCommon& c) { return c.WriteMem(addr, len, buf, progress, user); });
}
int CKvCam::KvCam_SPI_SF_ReadID(uint8_t* id8, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_ReadID(id8); });
}
int CKvCam::KvCam_SPI_SF_ReadSr(uint8_t* sr, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_ReadSr(sr); });
}
int CKvCam::KvCam_SPI_SF_WriteSr(uint8_t value, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_WriteSr(value); });
}
int CKvCam::KvCam_SPI_SF_EraseChip(uint32_t timeoutMs, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_EraseChip(timeoutMs); });
}
int CKvCam::KvCam_SPI_SF_EraseSector(uint32_t addr, uint32_t flags) {
  // The size is fixed at 4096 bytes, so a larger area takes one call for each 4 KiB step of the
  // address.
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_EraseSector(addr, 4096); });
}
int CKvCam::KvCam_SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                              void* user, uint32_t flags) {
  return Run(RuleCX(flags),
             [&](CVendorCmdCommon& c) { return c.SPI_SF_Read(addr, len, buf, 0, progress, user); });
}
int CKvCam::KvCam_SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                               VcmdProgress progress, void* user, uint32_t flags) {
  return Run(RuleCX(flags),
             [&](CVendorCmdCommon& c) { return c.SPI_SF_Write(addr, len, buf, progress, user); });
}
int CKvCam::KvCam_GetDevStatus(uint8_t* buf104, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.GetDevStatus(0, buf104, 104); });
}

int CKvCam::KvCam_I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                                 void* user, uint32_t flags) {
  // The EEP16 commands use the extension unit of the transport selection with or without the flag.
  // They fail if that unit is missing, even when the camera has another command transport.
  return Run(RuleEX(flags),
             [&](CVendorCmdCommon& c) { return c.I2C_EEP16_Read(addr, len, buf, progress, user); });
}
int CKvCam::KvCam_I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf,
                                  VcmdProgress progress, void* user, uint32_t flags) {
  return Run(RuleEX(flags), [&](CVendorCmdCommon& c) {
    return c.I2C_EEP16_Write(addr, len, buf, progress, user);
  });
}
int CKvCam::KvCam_I2C_EEP16_WriteTag(uint32_t flags) {
  return Run(RuleEX(flags), [](CVendorCmdCommon& c) { return c.I2C_EEP16_WriteTag(); });
}
int CKvCam::KvCam_I2C_EEP16_Fill(uint32_t addr, uint32_t len, uint32_t flags) {
  // Filling is an ordinary write of len bytes of 0xFF, without progress reports. The whole block
  // is built in memory first, so len also decides how much is allocated.
  const std::vector<uint8_t> blank(len, 0xFF);
  return Run(RuleEX(flags), [&](CVendorCmdCommon& c) {
    return c.I2C_EEP16_Write(addr, len, blank.data(), nullptr, nullptr);
  });
}

int CKvCam::KvCam_OTP_Write(uint32_t addr, uint32_t len, uint16_t extra, const uint8_t* buf,
                            uint32_t flags) {
  // Like the EEP16 commands, the OTP commands have no way around the selected extension unit, and
  // their flags change nothing.
  return Run(RuleE(flags), [&](CVendorCmdCommon& c) { return c.OTP_Write(addr, len, extra, buf); });
}
int CKvCam::KvCam_OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint32_t flags) {
  return Run(RuleE(flags), [&](CVendorCmdCommon& c) { return c.OTP_Read(addr, len, buf); });
}
int CKvCam::KvCam_OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf, uint32_t flags) {
  return Run(RuleE(flags), [&](CVendorCmdCommon& c) { return c.OTP_ReadProgramFailAdr(len, buf); });
}
