#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The demo station a new user starts with: two simulated cameras of different controllers,
// a sample image for the first, and a serial-number file.
inline constexpr const char* kDemoCameras = "VTX7368/7372, VTX7357";
inline constexpr const char* kDemoImageController = "VTX7372";
inline constexpr const char* kDemoImageName = "VTX7372-sample.vxf";
inline constexpr const char* kDemoSerialTemplate = "LC-*****";
inline constexpr const char* kDemoFirstSerial = "LC-00001";

// A sample image for a built-in controller ("Ic Name" or display name): code bytes and a
// configuration area where the controller's IC INI puts it, large enough to hold the area
// and the tag. storage names the code storage the image is built for, as the simulated
// station's "Cameras" list does ("flash", "eeprom8", "eeprom16", "mtp"); empty: the
// catalogue's memory column. Empty with a message when the name is unknown or the storage
// cannot hold the controller's configuration area.
std::vector<uint8_t> MakeSampleImage(std::string_view controller, std::string& error,
                                     std::string_view storage = {});

// Creates the directory and writes each of config.ini, the sample image and
// "serial number.txt" that is missing; what exists is left as it is, so that a station
// keeps its serial numbers and its cameras' storage from run to run.
bool PrepareDemoStation(const std::string& directory, std::string& error);
