#pragma once

// The camera layer's entry points: plain functions over the one process-wide current camera.
// Flow operations answer 1 for success and 0 for failure (0 as well when no camera is
// current); listing and opening answer 0 or a system error number.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DeviceEnumerator.h"
#include "platform/I2cHost.h"
#include "transport/VendorCmdCommon.h"

class CEvent;
class ICommandLock;
class IDeviceMonitor;
struct CCamDevRecord;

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

// Installs the environment; closes the current camera first. A null enumerator detaches
// the camera layer.
void KvCam_SetEnvironment(const CCamEnvironment& environment);
const CCamEnvironment& KvCam_Environment();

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
// Read mode 0.
int KvCam_SPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf, VcmdProgress progress, void* user,
                      uint32_t flags);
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
