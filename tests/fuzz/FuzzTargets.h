#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The fuzz targets over the parsers of what comes from outside: files the station reads and
// bytes a camera answers. Each is one entry point and its seed inputs; the libFuzzer binary of
// a target calls its entry, and test_fuzz runs every entry over its seeds and mutations.
using FuzzEntry = int (*)(const uint8_t* data, size_t size);
using FuzzSeedMaker = std::vector<std::vector<uint8_t>> (*)();

struct CFuzzTarget {
  const char* name;
  FuzzEntry entry;
  FuzzSeedMaker seeds;
};

int FuzzIniFile(const uint8_t* data, size_t size);
int FuzzSerialNumberFile(const uint8_t* data, size_t size);
int FuzzUsbDescriptors(const uint8_t* data, size_t size);
int FuzzStatusRecord(const uint8_t* data, size_t size);
int FuzzOtpTables(const uint8_t* data, size_t size);
int FuzzMipiResult(const uint8_t* data, size_t size);

std::vector<std::vector<uint8_t>> IniFileSeeds();
std::vector<std::vector<uint8_t>> SerialNumberFileSeeds();
std::vector<std::vector<uint8_t>> UsbDescriptorSeeds();
std::vector<std::vector<uint8_t>> StatusRecordSeeds();
std::vector<std::vector<uint8_t>> OtpTableSeeds();
std::vector<std::vector<uint8_t>> MipiResultSeeds();

// Every target but the configuration area's, which keeps its own entry and seeds.
std::span<const CFuzzTarget> FuzzTargets();
