#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What happened to the serial number of one burn.
enum class SerialState {
  kNone,      // the storage kind takes no serial number: nothing was reserved
  kReserved,  // taken at Start; the tag write has not been sent
  kTagSent,   // the tag write was sent: the unit may boot with the serial from here on
  kPassed,    // the burn passed: the unit carries the serial
  kInDoubt,   // the burn failed, stopped or died after the tag write: the unit may carry it
  kReleased,  // the burn ended before the tag write: the serial is free again
};

// How the burn ended.
enum class BurnResult {
  kRunning,  // the burner is at work, or died and nobody has looked since
  kPass,
  kFail,
  kDied,  // the burner ended without a result
};

const char* SerialStateName(SerialState state);
const char* BurnResultName(BurnResult result);
std::optional<SerialState> SerialStateFromName(const std::string& name);
std::optional<BurnResult> BurnResultFromName(const std::string& name);

struct CUsbIdentity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t rev = 0;
};

// The camera and the image, as the burn knows them at Start.
struct CBurnStart {
  std::string location;  // the camera's USB port path, such as 1-1.2: the key of its lock
  std::string port;      // the port address and parent hub the dialog remembers
  CUsbIdentity before;
  // The serial the camera presents: the string that "SN Address" selects, with the 0x07
  // prefix of "SN Function" stripped; empty when it presents none.
  std::string presentedSerial;
  std::string controller;   // the controller's name, such as VTX7372
  std::string storageKind;  // such as "SPI flash", "I2C EEPROM 16-bit"
  // Serial flash and 16-bit-address EEPROM take a serial; the other kinds reserve nothing.
  bool takesSerial = true;
  // A re-burn (the camera presents a serial recorded as passed here) keeps that serial.
  bool keepSerial = false;
  std::string imageName;
  std::string imageSha256;
  std::string programVersion;
};

// How the burn ended, as it reports it.
struct CBurnEnd {
  bool pass = false;
  uint32_t statusCode = 0;
  CUsbIdentity after;
  // The burn showed that its tag did not take (the tag read back invalid): a failure after
  // the tag write then leaves no unit that boots with the serial.
  bool tagDidNotTake = false;
};

// One record of the unit database: one burn.
struct CUnitRecord {
  int64_t id = 0;
  std::string serial;  // empty for a burn that took no serial
  SerialState serialState = SerialState::kNone;
  BurnResult result = BurnResult::kRunning;
  uint32_t statusCode = 0;
  std::string location;
  std::string port;
  CUsbIdentity before;
  CUsbIdentity after;
  std::string presentedSerial;
  std::string controller;
  std::string storageKind;
  std::string imageName;
  std::string imageSha256;
  int64_t startUtcMs = 0;
  int64_t endUtcMs = 0;  // 0 while running
  std::string host;
  std::string station;  // the station directory that burned it
  std::string session;
  int64_t burnerPid = 0;
  std::string programVersion;
  // A serial in doubt that a line engineer released: who, and when.
  std::string releasedBy;
  int64_t releasedUtcMs = 0;
};
