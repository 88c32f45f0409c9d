#pragma once

// The camera layer of one camera session: its environment, its current camera (or none), the
// watch a reset keeps on the device that leaves, and the MIPI bridge's mailbox state. The
// KvCam_ entry points are its members. Flow operations answer 1 for success and 0 for failure
// (0 as well when no camera is current); listing and opening answer 0 or a system error number.
//
// One thread drives a session at a time; KvCam_Wake and the device monitor's reports may come
// from any thread. Sessions share nothing but the platform objects of their environment, so
// that several cameras can be driven at once, one session each.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceEnumerator.h"
#include "platform/Event.h"
#include "platform/I2cHost.h"
#include "transport/CamDevRecord.h"
#include "transport/KvCamBridge.h"
#include "transport/VendorCmdCommon.h"

class CCamDev;
class CExtUnit;
class CExtUnitBase;
class ICommandLock;
class IDeviceMonitor;
struct DeviceChange;

// Flags word bit 5: send over the extension unit rather than the command transport.
inline constexpr uint32_t kKvCamFlagExtUnit = 0x20;
// Reset flags of the reopen entry points.
inline constexpr uint32_t kKvCamResetPathsGiven = 0x01;  // take the paths from the capability
inline constexpr uint32_t kKvCamResetPreferExtUnit = 0x20;
inline constexpr uint32_t kKvCamResetMediaClass = 0x40;

// What the camera layer works with. The station sets it up once (the real backends, or the
// simulated station's bus) before any entry point is called.
struct CCamEnvironment {
  IDeviceEnumerator* enumerator = nullptr;
  // Optional: lets a reset see the old device leave the bus.
  IDeviceMonitor* monitor = nullptr;
  // The command lock every extension-unit exchange holds.
  ICommandLock* commandLock = nullptr;
  // "Lib Type": 0 the USB device (control transfers), 1 and 2 the camera stack (V4L2).
  int transportSelection = 0;
  // Polled by the waits of a reset and reconnect; a true answer ends them early.
  std::function<bool()> stopRequested;
  // Opens the host computer's own I2C controller for a bridge wired to it; empty: none.
  I2cHostOpener i2cHost;
};

class CKvCam {
 public:
  CKvCam();
  explicit CKvCam(const CCamEnvironment& environment);
  // Closes the current camera and stops listening to the monitor.
  ~CKvCam();
  CKvCam(const CKvCam&) = delete;
  CKvCam& operator=(const CKvCam&) = delete;

  // Installs the environment; closes the current camera first. A null enumerator detaches
  // the camera layer.
  void KvCam_SetEnvironment(const CCamEnvironment& environment);
  const CCamEnvironment& KvCam_Environment() const { return m_env; }

  // --- Listing and opening ---

  // The camera functions present, by location, then interface. Class kind 1 lists the camera
  // functions (image/camera class), class kind 0 the media class (the same functions on
  // Linux). 0 or a system error; 87 when an output is missing.
  uint32_t KvCam_ListDevice(std::vector<UsbCameraFunction>* list, uint32_t* count, int classKind);
  // Opens the camera's USB device into a fresh record: 0, 2 when no root hub lies above it,
  // else a system error.
  uint32_t KvCam_OpenDevice(CCamDevRecord* record, DevInst devInst);

  uint32_t KvCam_GetCount();
  // The current camera's device instance when one is open; otherwise opens list entry index
  // (rejecting a function other than interface 0); 0 when nothing opened.
  DevInst KvCam_OpenFirst(int index);
  // Opens list entry *index and qualifies it; the device instance or 0. An index beyond the
  // list sets *index to -1.
  DevInst KvCam_OpenByIndex(int* index);
  void KvCam_Close();
  // 1 when the current camera's function is not interface 0.
  int KvCam_IsRejected();
  DevInst KvCam_GetDevInst();
  int KvCam_Qualify();

  // --- Identity ---

  // The camera's port number on its parent hub, and that hub. 1, or 0 when the device is
  // unknown.
  int KvCam_GetPortAndParent(DevInst device, uint32_t* port, DevInst* parent);
  // The identifier text of entry index of the class-kind-1 list; 1, or 0 beyond the list.
  int KvCam_GetDeviceIdText(int index, std::string* text);
  int KvCam_GetFriendlyName(std::string* text);
  // The current camera's USB location ("1-1.2"); 1, or 0 without a camera.
  int KvCam_GetLocation(std::string* text);
  // VID, PID and REV of the device descriptor and the manufacturer string (UTF-8).
  int KvCam_GetIds(uint16_t* vid, uint16_t* pid, uint16_t* rev, std::string* manufacturer);
  int KvCam_GetManufacturer(std::string* text);
  int KvCam_GetSerialNumber(std::string* text);
  // 1 "MIPI IO", 2 "MIPISIM", 0 otherwise (also when nothing could be read).
  int KvCam_GetMipiMode();
  // 1 when the configuration descriptor holds a bulk endpoint; 0 on the camera-stack path.
  int KvCam_HasBulkEndpoint(DevInst device);
  // Ends a reset's wait for the old device early; safe from any thread.
  void KvCam_Wake();
  // size in: wanted data control size; out: the size in use when the camera did not take it.
  int KvCam_ChangeDataControlSize(DevInst device, uint16_t* size);
  // Block 0 of the status record, 104 bytes, through the extension unit when useExtUnit or
  // flags bit 5 is set, otherwise through the first transport the camera has.
  int KvCam_GetDevStatusAny(DevInst device, uint8_t* buf104, int useExtUnit, uint32_t flags);

  // The command paths the probe found on the current camera, for the operator ("vendor
  // requests V2, extension unit 4 over USB"); empty without a camera.
  std::string KvCam_DescribeCapability();
  // Opens a listed camera function, describes its command paths as above and closes it again
  // (the current camera is closed first). Empty, with *error set, when it cannot be opened.
  std::string KvCam_DescribeDevice(DevInst devInst, uint32_t* error);

  // --- Reset and reconnect ---

  // Restarts the current camera and finds the same physical camera again; 1 when it is back
  // as the current camera (*device then holds its device instance). On failure no camera is
  // current and *device is 0.
  int KvCam_ResetToUpdateFWAndReopen(DevInst* device, uint16_t value, uint32_t flags,
                                     uint32_t waitMs);
  int KvCam_ResetToRomAndReopen(DevInst* device, uint32_t flags, uint32_t waitMs);

  // Resets the camera of an open USB record with opcode 7, 8 or 9 and finds the same physical
  // camera again at the same USB location; 0 when the record then describes the new device.
  // unitId, v1 and v2 are used when pathsGiven, else the paths are probed. limitMs below 1
  // means no limit on the counted waits (the overall bound still holds). wake may be null.
  uint32_t KvCam_ResetAndReopen(CCamDevRecord* record, uint16_t value, uint8_t opcode, int unitId,
                                int v1, int v2, int pathsGiven, int preferExtUnit, uint32_t limitMs,
                                CEvent* wake, uint32_t waitMs);

  // --- Command entry points ---
  // The operation of the same name on the transport the rule picks; 1 when it returned 0.

  // Command transport.
  int KvCam_ResetToRom(uint32_t flags);
  int KvCam_ReadCode(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress, void* user,
                     uint32_t flags);
  int KvCam_MTP_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint8_t mode, VcmdProgress progress,
                     void* user, uint32_t flags);
  // Memory mode 3.
  int KvCam_MTP_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                      void* user, uint32_t flags);
  int KvCam_MTP_WriteTag(uint32_t flags);
  int KvCam_MTP_Erase(uint32_t size, uint32_t flags);

  // Flags bit 5: the USB extension unit; otherwise the command transport.
  int KvCam_NorFlash_Erase(uint32_t flags);
  int KvCam_NorFlash_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                           void* user, uint32_t flags);
  int KvCam_NorFlash_WriteTag(uint32_t flags);
  int KvCam_SPI_SF_WriteTag(uint32_t flags);
  int KvCam_I2C_EEP8_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                          void* user, uint32_t flags);
  int KvCam_I2C_EEP8_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                           void* user, uint32_t flags);
  int KvCam_I2C_EEP8_WriteTag(uint32_t flags);
  int KvCam_I2C_EEP8_Erase(uint32_t size, uint32_t flags);
  int KvCam_I2CLongRead(uint8_t slave, uint16_t reg, uint32_t len, uint8_t* buf,
                        VcmdProgress progress, void* user, uint32_t flags);
  int KvCam_SetPowerMipi(uint8_t value, uint32_t flags);

  // Flags bit 5: the extension unit of the camera's path; otherwise the command transport.
  int KvCam_ReadMem(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress, void* user,
                    uint32_t flags);
  int KvCam_WriteMem(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                     void* user, uint32_t flags);
  int KvCam_SPI_SF_ReadID(uint8_t* id8, uint32_t flags);
  int KvCam_SPI_SF_ReadSr(uint8_t* sr, uint32_t flags);
  int KvCam_SPI_SF_WriteSr(uint8_t value, uint32_t flags);
  int KvCam_SPI_SF_EraseChip(uint32_t timeoutMs, uint32_t flags);
  // The 4096-byte sector at addr.
  int KvCam_SPI_SF_EraseSector(uint32_t addr, uint32_t flags);
  // Read mode 0.
  int KvCam_SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                        void* user, uint32_t flags);
  int KvCam_SPI_SF_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                         void* user, uint32_t flags);
  // Block 0 of the status record, 104 bytes.
  int KvCam_GetDevStatus(uint8_t* buf104, uint32_t flags);

  // The extension unit of the camera's path (flags bit 5 as above).
  int KvCam_I2C_EEP16_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress,
                           void* user, uint32_t flags);
  int KvCam_I2C_EEP16_Write(uint32_t addr, uint32_t len, const uint8_t* buf, VcmdProgress progress,
                            void* user, uint32_t flags);
  int KvCam_I2C_EEP16_WriteTag(uint32_t flags);
  // len bytes of 0xFF from addr.
  int KvCam_I2C_EEP16_Fill(uint32_t addr, uint32_t len, uint32_t flags);

  // The extension unit of the camera's path.
  int KvCam_OTP_Write(uint32_t addr, uint32_t len, uint16_t extra, const uint8_t* buf,
                      uint32_t flags);
  int KvCam_OTP_Read(uint32_t addr, uint32_t len, uint8_t* buf, uint32_t flags);
  int KvCam_OTP_ReadProgramFailAdr(uint32_t len, uint8_t* buf, uint32_t flags);

  // --- The MIPI bridge in front of a 7309 (KvCamBridge.cpp) ---

  // Sets the piece size of mailbox writes and the bridge flags word (bit 5: the extension unit
  // carries the bridge traffic).
  int KvCam_BridgeSetup(uint32_t pieceSize, uint32_t flags);
  // Forgets which mailboxes the pipelined write used: a fresh run of the station.
  void KvCam_BridgeResetState();

  // 1 or 2: the first mailbox found not busy; 0 when none became free.
  int KvCam_BridgeWaitFree();
  // Waits until the mailbox is not busy and keeps its success flag; 1 when it ended without
  // the error bit.
  int KvCam_BridgeWaitDone(int mailbox);
  int KvCam_BridgeWriteCmd(uint8_t slave, int mailbox, uint32_t len, const uint8_t* data);
  // From the mailbox's result register for the commands other than memory reads.
  int KvCam_BridgeReadResult(uint8_t slave, int mailbox, uint32_t len, uint8_t* buf);
  // From the mailbox's result register for memory reads.
  int KvCam_BridgeReadMemResult(uint8_t slave, int mailbox, uint32_t len, uint8_t* buf);

  // The bridge mode nibble (0 when it cannot be read); with flag set a nibble of 1 answers 2.
  int KvCam_BridgeGetMode(int flag);
  // Wait until the mode nibble is 1 (the 7309 runs its update code) or 2 (its own code).
  int KvCam_BridgeWaitMode1();
  int KvCam_BridgeWaitMode2();
  int KvCam_BridgeResetToUpdateFW(uint8_t value);
  int KvCam_BridgeResetToNewCode();

  // The 7309's SPI flash. Addresses are 17 bits.
  int KvCam_BridgeSPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf);
  // Pipelined: the write goes into whichever mailbox is free once that mailbox's previous
  // write is confirmed, so that the bridge programs one section while the next arrives.
  int KvCam_BridgeSPI_SF_WriteSection(uint32_t addr, uint32_t len, const uint8_t* data);
  // Waits for the pipelined writes still under way; 1 when every mailbox used finished its
  // last write without the error bit.
  int KvCam_BridgeSPI_SF_WriteFinish();
  int KvCam_BridgeSPI_SF_ReadCRC(uint32_t addr, uint32_t len, uint8_t* crc4);
  int KvCam_BridgeSPI_SF_EraseChip();
  int KvCam_BridgeSPI_SF_EraseSector(uint32_t addr);
  int KvCam_BridgeSPI_SF_WriteTag();
  int KvCam_BridgeSPI_SF_ReadSr(uint8_t* sr);
  int KvCam_BridgeSPI_SF_WriteSr(uint8_t value);

  // The 7309's memory (16-bit addresses).
  int KvCam_BridgeReadMem(uint32_t addr, uint32_t len, uint8_t* buf);
  int KvCam_BridgeWriteMem(uint32_t addr, uint32_t len, const uint8_t* data);
  // The 7309's four status blocks of 8 bytes.
  int KvCam_BridgeGetDevStatus(uint8_t* buf32);

  // --- What the layer's own parts and its tests reach ---

  // The current camera, or null.
  CCamDev* CurrentCamera() const { return m_current.get(); }
  // Makes the camera object for a listed function by the transport selection; on success it
  // becomes the current camera. 0 or an error.
  uint32_t KvCam_CreateCamera(DevInst devInst);
  // Fills a camera-stack record (the extension unit through the camera driver). 0 or an error.
  uint32_t KvCam_FillStackRecord(CCamDevRecord* record, DevInst devInst, CCamDevRecord::Kind kind);
  void KvCam_SetCurrent(std::unique_ptr<CCamDev> camera);
  // A stop request of the environment is pending.
  bool StopRequested() const;

 private:
  // Reset and reconnect (ResetReopen.cpp).
  int ResetAndReopenCurrent(DevInst* device, uint16_t value, uint8_t opcode, uint32_t flags,
                            uint32_t waitMs);
  int ReopenUsb(DevInst* device, uint16_t value, uint8_t opcode, uint32_t flags, uint32_t waitMs);
  int ReopenStack(DevInst* device, uint16_t value, bool update, uint32_t waitMs);
  bool BackAtPort(const UsbCameraFunction& old, uint32_t port, DevInst parent);
  bool WaitForReturnAtPort(const UsbCameraFunction& old, uint32_t port, DevInst parent,
                           uint32_t waitMs);
  bool WaitUnlessStopped(CEvent* wake, uint32_t ms);
  uint32_t SendReset(IUsbDevice& usb, CExtUnit* ext, uint8_t opcode, uint16_t value, bool v1,
                     bool v2, bool fast, uint32_t code);

  // The watch on the device node whose removal a reset waits for; the wake event is set when
  // it goes.
  void KvCam_WatchRemoval(const UsbCameraFunction& function);
  // Whether the watched node left the bus since the watch began; ends the watch.
  bool KvCam_EndWatch();
  bool KvCam_WatchedRemoved();
  void OnDeviceChange(const DeviceChange& change);

  // The transports the rules of the command entry points pick.
  CExtUnitBase* SelectionExtUnit();
  CVendorCmdCommon* CommandTransport();
  CVendorCmdCommon* RuleC(uint32_t flags);
  CVendorCmdCommon* RuleCP(uint32_t flags);
  CVendorCmdCommon* RuleCX(uint32_t flags);
  CVendorCmdCommon* RuleEX(uint32_t flags);
  CVendorCmdCommon* RuleE(uint32_t flags);
  uint32_t ReadFunction(DevInst devInst, UsbCameraFunction& f);
  uint32_t StartRecord(CCamDevRecord* record, DevInst devInst, CCamDevRecord::Kind kind);

  // The bridge's carriers and its mailbox steps.
  CVendorCmdCommon* BridgeCarrier();
  bool BridgeReadStatus(int mailbox, uint8_t& status);
  int BridgeWriteTo(uint16_t reg, uint32_t len, const uint8_t* data);
  int BridgeReadFrom(uint16_t reg, uint32_t len, uint8_t* buf);
  enum class BridgeResult { kNone, kMem, kOther };
  int BridgeExchange(const std::vector<uint8_t>& cmd, BridgeResult result = BridgeResult::kNone,
                     uint32_t len = 0, uint8_t* buf = nullptr);
  bool BridgePollDone(int mailbox, uint32_t polls);
  bool BridgeReadMode(int& nibble);
  int BridgeWaitMode(int wanted);

  CCamEnvironment m_env;
  std::unique_ptr<CCamDev> m_current;
  DevInst m_lastDevInst = 0;
  // The current camera's wake event; set by KvCam_Wake and by the removal of the device
  // a reset waits to see leave.
  CEvent m_wake{true};

  // Guards m_current against KvCam_Wake and the monitor's thread, and the watch below.
  std::mutex m_mutex;
  // The device node whose removal a reset is waiting for, and whether it was seen.
  std::string m_watchedIdentifier;
  uint8_t m_watchedBus = 0;
  uint8_t m_watchedDevice = 0;
  bool m_watchedRemoved = false;
  // Set when a camera function arrives while a removal is watched: the reset's search for
  // the camera coming back waits on it instead of sleeping out whole rounds.
  CEvent m_arrival{false};

  // The bridge's mailbox state lives for the session.
  struct CBridgeState {
    uint32_t pieceSize = kBridgeDefaultPieceSize;
    uint32_t flags = 0;
    bool used[2] = {false, false};
    bool success[2] = {false, false};
  };
  CBridgeState m_bridge;
};
