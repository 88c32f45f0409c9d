#include "transport/KvCam.h"

#include <cstring>
#include <vector>

#include "base/Trace.h"
#include "platform/Clock.h"
#include "platform/DeviceAccessAdvice.h"
#include "platform/SystemError.h"
#include "transport/CamUsbRequests.h"
#include "transport/CapabilityProbe.h"
#include "transport/ExtUnit.h"
#include "transport/ExtUnitV4l2.h"
#include "transport/KvCamState.h"
#include "transport/VendorRequestV1.h"
#include "transport/VendorRequestV2.h"

namespace {
constexpr uint32_t kMaxAncestors = 31;
constexpr uint32_t kWakeStepMs = 200;
// A camera that keeps answering "not ready" while it wakes up from suspend is given up.
constexpr uint32_t kWakeLimitMs = 5000;
constexpr uint32_t kErrorTimeout = 1460;
constexpr uint32_t kNoRootHub = 2;

IDeviceEnumerator* Enumerator() { return CamLayer().env.enumerator; }
CCamDev* Current() { return CamLayer().current.get(); }
int Selection() { return CamLayer().env.transportSelection; }

void OnDeviceChange(const DeviceChange& change) {
  CCamLayerState& s = CamLayer();
  std::lock_guard lock(s.mutex);
  if (s.watchedIdentifier.empty()) return;
  if (change.kind == DeviceChange::kArrived) {
    s.arrival.Set();
    return;
  }
  if (change.identifier != s.watchedIdentifier) return;
  // A removal reported without its node still names the watched function.
  if (change.deviceNumber != 0 &&
      (change.busNumber != s.watchedBus || change.deviceNumber != s.watchedDevice))
    return;
  s.watchedRemoved = true;
  s.wake.Set();
}

// The extension-unit object of the transport selection.
CExtUnitBase* SelectionExtUnit() {
  CCamDev* cam = Current();
  if (!cam) return nullptr;
  if (Selection() == 0) return cam->UsbExtUnit();
  return cam->StackExtUnit();
}
CVendorCmdCommon* CommandTransport() {
  CCamDev* cam = Current();
  return cam ? cam->CommandTransport() : nullptr;
}
CVendorCmdCommon* RuleC(uint32_t) { return CommandTransport(); }
CVendorCmdCommon* RuleCP(uint32_t flags) {
  if (!(flags & kKvCamFlagExtUnit)) return CommandTransport();
  CCamDev* cam = Current();
  return cam ? cam->UsbExtUnit() : nullptr;
}
CVendorCmdCommon* RuleCX(uint32_t flags) {
  if (flags & kKvCamFlagExtUnit) return SelectionExtUnit();
  return CommandTransport();
}
CVendorCmdCommon* RuleEX(uint32_t) { return SelectionExtUnit(); }
CVendorCmdCommon* RuleE(uint32_t) { return SelectionExtUnit(); }

template <typename Fn>
int Run(CVendorCmdCommon* transport, Fn&& fn) {
  return transport && fn(*transport) == 0 ? 1 : 0;
}

uint32_t ReadFunction(DevInst devInst, UsbCameraFunction& f) {
  IDeviceEnumerator* e = Enumerator();
  if (!e) return kSysInvalidFunction;
  return e->GetCameraFunction(devInst, f);
}

// Record steps shared by both kinds: the function as listed, its names and location.
uint32_t StartRecord(CCamDevRecord* record, DevInst devInst, CCamDevRecord::Kind kind) {
  *record = CCamDevRecord{};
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
  record->function = std::move(f);
  return 0;
}

std::string ManufacturerOfStack(const CCamDevRecord& r) { return r.function.manufacturer; }

const std::vector<uint8_t>* DeviceDescriptorOf(CCamDev& cam) {
  CCamDevRecord& r = cam.Record();
  if (r.caps.deviceDescriptor.size() < 18 && r.usb)
    CamReadDeviceDescriptor(*r.usb, r.caps.deviceDescriptor);
  return r.caps.deviceDescriptor.size() >= 18 ? &r.caps.deviceDescriptor : nullptr;
}

int ReadDescriptorString(CCamDev& cam, size_t indexByte, std::string* text) {
  const std::vector<uint8_t>* d = DeviceDescriptorOf(cam);
  if (!d || !cam.Record().usb) return 0;
  return CamReadString(*cam.Record().usb, (*d)[indexByte], kCamStringLanguage, *text) == 0;
}
}  // namespace

CCamLayerState& CamLayer() {
  static CCamLayerState state;
  return state;
}

CCamDevRecord& CCamDevRecord::operator=(CCamDevRecord&& other) noexcept {
  if (this == &other) return *this;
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
  interfaceClaimed = other.interfaceClaimed;
  other.interfaceClaimed = false;
  stackUnit = std::move(other.stackUnit);
  caps = std::move(other.caps);
  return *this;
}

void CCamDevRecord::Release() {
  if (usb && interfaceClaimed) usb->ReleaseInterface(interfaceNumber);
  interfaceClaimed = false;
  usb.reset();
  stackUnit.reset();
}

void KvCam_SetEnvironment(const CCamEnvironment& environment) {
  CCamLayerState& s = CamLayer();
  KvCam_Close();
  if (s.env.monitor) s.env.monitor->Stop();
  s.env = environment;
  if (s.env.monitor && s.env.monitor->Start(OnDeviceChange) != 0) s.env.monitor = nullptr;
}

const CCamEnvironment& KvCam_Environment() { return CamLayer().env; }

void KvCam_SetCurrent(std::unique_ptr<CCamDev> camera) {
  CCamLayerState& s = CamLayer();
  std::unique_ptr<CCamDev> old;
  {
    std::lock_guard lock(s.mutex);
    old = std::move(s.current);
    s.current = std::move(camera);
    s.wake.Reset();
  }
}

void KvCam_WatchRemoval(const UsbCameraFunction& function) {
  CCamLayerState& s = CamLayer();
  std::lock_guard lock(s.mutex);
  s.watchedIdentifier = function.identifier;
  s.watchedBus = function.busNumber;
  s.watchedDevice = function.deviceNumber;
  s.watchedRemoved = false;
}

bool KvCam_WatchedRemoved() {
  CCamLayerState& s = CamLayer();
  std::lock_guard lock(s.mutex);
  return s.watchedRemoved;
}

bool KvCam_EndWatch() {
  CCamLayerState& s = CamLayer();
  std::lock_guard lock(s.mutex);
  s.watchedIdentifier.clear();
  return s.watchedRemoved;
}

uint32_t KvCam_ListDevice(std::vector<UsbCameraFunction>* list, uint32_t* count,
                          int /*classKind*/) {
  if (!list || !count) return kSysInvalidParameter;
  list->clear();
  *count = 0;
  IDeviceEnumerator* e = Enumerator();
  if (!e) return kSysInvalidFunction;
  // One camera stack lists the camera functions whatever class a caller asks for.
  *list = e->ListCameraFunctions();
  *count = static_cast<uint32_t>(list->size());
  return 0;
}

// A camera the operator can make usable (permission, another program holding it) gets the way
// to do it in the log, below the failure's own line.
static void TraceAccessAdvice(uint32_t error) {
  const std::string advice = DeviceAccessAdvice(error);
  if (!advice.empty()) DebugTrace("%s\n", advice.c_str());
}

uint32_t KvCam_OpenDevice(CCamDevRecord* record, DevInst devInst) {
  if (!record) return kSysInvalidParameter;
  uint32_t error = StartRecord(record, devInst, CCamDevRecord::kUsb);
  if (error != 0) return error;
  IDeviceEnumerator* e = Enumerator();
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
    record->usb.reset();
    return error;
  }
  record->interfaceClaimed = true;
  DebugTrace("KvProxy_Open hDev=%08X\n", devInst);

  const std::vector<UsbDeviceRef>& chain = record->function.ancestors;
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
    if (waited >= kWakeLimitMs) {
      DebugTrace("KvCam_OpenDevice device did not wake up in %u ms\n", waited);
      record->Release();
      return kErrorTimeout;
    }
    clock.SleepMs(kWakeStepMs);
    waited += kWakeStepMs;
    DebugTrace("KvCam_OpenDevice wait for device to wakeup from SS\n");
  }
  if (error != 0) DebugTrace("KvCam_OpenDevice check SS resume fail %d\n", static_cast<int>(error));
  DebugTrace("KvCam_OpenDevice success\n");
  return 0;
}

uint32_t KvCam_FillStackRecord(CCamDevRecord* record, DevInst devInst, CCamDevRecord::Kind kind) {
  if (!record) return kSysInvalidParameter;
  uint32_t error = StartRecord(record, devInst, kind);
  if (error != 0) return error;
  error = Enumerator()->OpenExtensionUnit(record->function, record->stackUnit);
  if (error != 0) {
    DebugTrace("No korvane extension unit found\n");
    TraceAccessAdvice(error);
  }
  return error;
}

uint32_t KvCam_CreateCamera(DevInst devInst) {
  CCamLayerState& s = CamLayer();
  if (!s.env.enumerator) return kSysInvalidFunction;
  CCamDevRecord record;
  uint32_t error = 0;
  switch (s.env.transportSelection) {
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
  ProbeCapability(record, s.env.commandLock, *s.env.enumerator, false);
  std::unique_ptr<CCamDev> camera;
  if (record.caps.vendorCommand) {
    auto vtx = std::make_unique<CVtxCam>(std::move(record), s.env.commandLock);
    if (!vtx->BuildTransports()) return kVcmdFail;
    camera = std::move(vtx);
  } else {
    camera = std::make_unique<CCamDev>(std::move(record));
  }
  KvCam_SetCurrent(std::move(camera));
  s.lastDevInst = devInst;
  return 0;
}

uint32_t KvCam_GetCount() {
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  if (KvCam_ListDevice(&list, &count, 1) != 0) return 0;
  return count;
}

DevInst KvCam_OpenFirst(int index) {
  if (CCamDev* cam = Current()) return cam->Record().devInst;
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  if (index < 0 || KvCam_ListDevice(&list, &count, 1) != 0 || uint32_t(index) >= count) return 0;
  const DevInst devInst = list[index].devInst;
  if (KvCam_CreateCamera(devInst) != 0) return 0;
  if (!KvCam_Qualify() || Current()->Record().interfaceNumber != 0) {
    KvCam_Close();
    return 0;
  }
  return devInst;
}

DevInst KvCam_OpenByIndex(int* index) {
  if (!index) return 0;
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  if (KvCam_ListDevice(&list, &count, 1) != 0 || *index < 0 || uint32_t(*index) >= count) {
    *index = -1;
    return 0;
  }
  const UsbCameraFunction& f = list[*index];
  if (KvCam_CreateCamera(f.devInst) == 0 && KvCam_Qualify() &&
      (Selection() == 0 || f.interfaceNumber == 0))
    return f.devInst;
  KvCam_Close();
  return 0;
}

void KvCam_Close() { KvCam_SetCurrent(nullptr); }

int KvCam_IsRejected() {
  CCamDev* cam = Current();
  return cam && cam->Record().classFlag == 1 && cam->Record().interfaceNumber != 0;
}

DevInst KvCam_GetDevInst() {
  CCamDev* cam = Current();
  return cam ? cam->Record().devInst : 0;
}

int KvCam_Qualify() {
  CExtUnitBase* unit = SelectionExtUnit();
  return unit && unit->DevQualify() == 1;
}

int KvCam_GetPortAndParent(DevInst device, uint32_t* port, DevInst* parent) {
  if (!port || !parent) return 0;
  UsbCameraFunction f;
  if (ReadFunction(device, f) != 0) {
    CCamDev* cam = Current();
    if (!cam || cam->Record().devInst != device) return 0;
    f = cam->Record().function;
  }
  *port = f.portNumber;
  *parent = f.parentHub.devInst;
  return 1;
}

int KvCam_GetDeviceIdText(int index, std::string* text) {
  if (!text) return 0;
  std::vector<UsbCameraFunction> list;
  uint32_t count = 0;
  if (index < 0 || KvCam_ListDevice(&list, &count, 1) != 0 || uint32_t(index) >= count) return 0;
  *text = list[index].identifier;
  return 1;
}

int KvCam_GetFriendlyName(std::string* text) {
  CCamDev* cam = Current();
  if (!cam || !text) return 0;
  *text = cam->Record().friendlyName;
  return 1;
}

int KvCam_GetLocation(std::string* text) {
  CCamDev* cam = Current();
  if (!cam || !text) return 0;
  *text = cam->Record().locationPath;
  return 1;
}

int KvCam_GetIds(uint16_t* vid, uint16_t* pid, uint16_t* rev, std::string* manufacturer) {
  CCamDev* cam = Current();
  if (!cam || !vid || !pid || !rev) return 0;
  CCamDevRecord& r = cam->Record();
  if (r.kind != CCamDevRecord::kUsb) {
    *vid = r.function.vendorId;
    *pid = r.function.productId;
    *rev = r.function.bcdDevice;
    if (manufacturer) *manufacturer = ManufacturerOfStack(r);
    return 1;
  }
  const std::vector<uint8_t>* d = DeviceDescriptorOf(*cam);
  if (!d) return 0;
  *vid = static_cast<uint16_t>((*d)[8] | (*d)[9] << 8);
  *pid = static_cast<uint16_t>((*d)[10] | (*d)[11] << 8);
  *rev = static_cast<uint16_t>((*d)[12] | (*d)[13] << 8);
  if (manufacturer && !ReadDescriptorString(*cam, 14, manufacturer)) manufacturer->clear();
  return 1;
}

int KvCam_GetManufacturer(std::string* text) {
  CCamDev* cam = Current();
  if (!cam || !text) return 0;
  if (cam->Record().kind != CCamDevRecord::kUsb) {
    *text = cam->Record().function.manufacturer;
    return 1;
  }
  return ReadDescriptorString(*cam, 14, text);
}

int KvCam_GetSerialNumber(std::string* text) {
  CCamDev* cam = Current();
  if (!cam || !text) return 0;
  if (cam->Record().kind != CCamDevRecord::kUsb) {
    *text = cam->Record().function.serial;
    return 1;
  }
  return ReadDescriptorString(*cam, 16, text);
}

int KvCam_GetMipiMode() {
  CVendorCmdCommon* unit = SelectionExtUnit();
  if (!unit) return 0;
  uint8_t status[32] = {};
  if (unit->GetDevStatus(0, status, 32) != 0) return 0;
  if (std::memcmp(status + 24, "MIPI IO", 8) == 0) return 1;
  if (std::memcmp(status + 24, "MIPISIM", 8) == 0) return 2;
  return 0;
}

int KvCam_HasBulkEndpoint(DevInst device) {
  CCamDev* cam = Current();
  if (device == 0 || !cam || Selection() != 0) return 0;
  CCamDevRecord& r = cam->Record();
  if (r.caps.configDescriptor.empty() && r.usb)
    CamReadConfigDescriptor(*r.usb, r.caps.configDescriptor);
  return HasBulkEndpoint(r.caps.configDescriptor);
}

std::string KvCam_DescribeDevice(DevInst devInst, uint32_t* error) {
  KvCam_Close();
  const uint32_t e = KvCam_CreateCamera(devInst);
  if (error) *error = e;
  if (e != 0) return {};
  std::string text = KvCam_DescribeCapability();
  if (Current()->Caps().vendorCommand && !KvCam_Qualify()) text += " (does not qualify)";
  KvCam_Close();
  return text;
}

std::string KvCam_DescribeCapability() {
  CCamDev* cam = Current();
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

void KvCam_Wake() {
  CCamLayerState& s = CamLayer();
  std::lock_guard lock(s.mutex);
  if (s.current) s.wake.Set();
}

int KvCam_ChangeDataControlSize(DevInst /*device*/, uint16_t* size) {
  CCamDev* cam = Current();
  if (!cam || !size) return 0;
  // The carrier of the path the camera is actually reached on.
  CExtUnitBase* unit = nullptr;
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

int KvCam_GetDevStatusAny(DevInst /*device*/, uint8_t* buf104, int useExtUnit, uint32_t flags) {
  CCamDev* cam = Current();
  if (!cam || !buf104) return 0;
  CVendorCmdCommon* t = nullptr;
  const CCapabilityRecord& caps = cam->Caps();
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
  return Run(t, [&](CVendorCmdCommon& c) { return c.GetDevStatus(0, buf104, 104); });
}

// --- Command entry points ---

int KvCam_ResetToRom(uint32_t flags) {
  return Run(RuleC(flags), [](CVendorCmdCommon& c) { return c.ResetToRom(); });
}
int KvCam_ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress, void* user,
                   uint32_t flags) {
  return Run(RuleC(flags),
             [&](CVendorCmdCommon& c) { return c.ReadCode(addr, len, buf, progress, user); });
}
int KvCam_MTP_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode, VcmdProgress progress,
                   void* user, uint32_t flags) {
  return Run(RuleC(flags),
             [&](CVendorCmdCommon& c) { return c.MTP_Read(addr, len, buf, mode, progress, user); });
}
int KvCam_MTP_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                    void* user, uint32_t flags) {
  return Run(RuleC(flags),
             [&](CVendorCmdCommon& c) { return c.MTP_Write(addr, len, buf, 3, progress, user); });
}
int KvCam_MTP_WriteTag(uint32_t flags) {
  return Run(RuleC(flags), [](CVendorCmdCommon& c) { return c.MTP_WriteTag(); });
}
int KvCam_MTP_Erase(uint32_t size, uint32_t flags) {
  return Run(RuleC(flags), [&](CVendorCmdCommon& c) { return c.MTP_Erase(size); });
}

int KvCam_NorFlash_Erase(uint32_t flags) {
  return Run(RuleCP(flags), [](CVendorCmdCommon& c) { return c.NorFlash_Erase(); });
}
int KvCam_NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                         void* user, uint32_t flags) {
  return Run(RuleCP(flags),
             [&](CVendorCmdCommon& c) { return c.NorFlash_Write(addr, len, buf, progress, user); });
}
int KvCam_NorFlash_WriteTag(uint32_t flags) {
  return Run(RuleCP(flags), [](CVendorCmdCommon& c) { return c.NorFlash_WriteTag(); });
}
int KvCam_SPI_SF_WriteTag(uint32_t flags) {
  return Run(RuleCP(flags), [](CVendorCmdCommon& c) { return c.SPI_SF_WriteTag(); });
}
int KvCam_I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                        void* user, uint32_t flags) {
  return Run(RuleCP(flags),
             [&](CVendorCmdCommon& c) { return c.I2C_EEP8_Read(addr, len, buf, progress, user); });
}
int KvCam_I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                         void* user, uint32_t flags) {
  return Run(RuleCP(flags),
             [&](CVendorCmdCommon& c) { return c.I2C_EEP8_Write(addr, len, buf, progress, user); });
}
int KvCam_I2C_EEP8_WriteTag(uint32_t flags) {
  return Run(RuleCP(flags), [](CVendorCmdCommon& c) { return c.I2C_EEP8_WriteTag(); });
}
int KvCam_I2C_EEP8_Erase(uint32_t size, uint32_t flags) {
  return Run(RuleCP(flags), [&](CVendorCmdCommon& c) { return c.I2C_EEP8_Erase(size); });
}
int KvCam_I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                      VcmdProgress progress, void* user, uint32_t flags) {
  return Run(RuleCP(flags), [&](CVendorCmdCommon& c) {
    return c.I2CLongRead(slave, reg, len, buf, progress, user);
  });
}
int KvCam_SetPowerMipi(uint8_t value, uint32_t flags) {
  return Run(RuleCP(flags), [&](CVendorCmdCommon& c) { return c.SetPowerMipi(value); });
}

int KvCam_ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress, void* user,
                  uint32_t flags) {
  return Run(RuleCX(flags),
             [&](CVendorCmdCommon& c) { return c.ReadMem(addr, len, buf, progress, user); });
}
int KvCam_WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                   void* user, uint32_t flags) {
  return Run(RuleCX(flags),
             [&](CVendorCmdCommon& c) { return c.WriteMem(addr, len, buf, progress, user); });
}
int KvCam_SPI_SF_ReadID(uint8_t* id8, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_ReadID(id8); });
}
int KvCam_SPI_SF_ReadSr(uint8_t* sr, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_ReadSr(sr); });
}
int KvCam_SPI_SF_WriteSr(uint8_t value, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_WriteSr(value); });
}
int KvCam_SPI_SF_EraseChip(uint32_t timeoutMs, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.SPI_SF_EraseChip(timeoutMs); });
}
int KvCam_SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress, void* user,
                      uint32_t flags) {
  return Run(RuleCX(flags),
             [&](CVendorCmdCommon& c) { return c.SPI_SF_Read(addr, len, buf, 0, progress, user); });
}
int KvCam_SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                       void* user, uint32_t flags) {
  return Run(RuleCX(flags),
             [&](CVendorCmdCommon& c) { return c.SPI_SF_Write(addr, len, buf, progress, user); });
}
int KvCam_GetDevStatus(uint8_t* buf104, uint32_t flags) {
  return Run(RuleCX(flags), [&](CVendorCmdCommon& c) { return c.GetDevStatus(0, buf104, 104); });
}

int KvCam_I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                         void* user, uint32_t flags) {
  return Run(RuleEX(flags),
             [&](CVendorCmdCommon& c) { return c.I2C_EEP16_Read(addr, len, buf, progress, user); });
}
int KvCam_I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                          void* user, uint32_t flags) {
  return Run(RuleEX(flags), [&](CVendorCmdCommon& c) {
    return c.I2C_EEP16_Write(addr, len, buf, progress, user);
  });
}
int KvCam_I2C_EEP16_WriteTag(uint32_t flags) {
  return Run(RuleEX(flags), [](CVendorCmdCommon& c) { return c.I2C_EEP16_WriteTag(); });
}
int KvCam_I2C_EEP16_Fill(uint32_t addr, uint32_t len, uint32_t flags) {
  const std::vector<uint8_t> blank(len, 0xFF);
  return Run(RuleEX(flags), [&](CVendorCmdCommon& c) {
    return c.I2C_EEP16_Write(addr, len, blank.data(), nullptr, nullptr);
  });
}

int KvCam_OTP_Write(uint32_t addr, uint32_t len, uint16_t extra, const uint8_t* buf,
                    uint32_t flags) {
  return Run(RuleE(flags), [&](CVendorCmdCommon& c) { return c.OTP_Write(addr, len, extra, buf); });
}
int KvCam_OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint32_t flags) {
  return Run(RuleE(flags), [&](CVendorCmdCommon& c) { return c.OTP_Read(addr, len, buf); });
}
int KvCam_OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf, uint32_t flags) {
  return Run(RuleE(flags), [&](CVendorCmdCommon& c) { return c.OTP_ReadProgramFailAdr(len, buf); });
}
