#pragma once

#include <cstdint>

// Where things lie in the 16 KB OTP. Blocks are appended in the data area; the two tables at
// the top say which blocks are current (block records) and which bytes read otherwise than
// they are programmed (correction entries).
inline constexpr uint32_t kOtpSize = 0x4000;
inline constexpr uint32_t kOtpDataEnd = 0x3F60;  // the data area is 0 .. 0x3F5F
inline constexpr uint32_t kOtpDataAreaSize = kOtpDataEnd;

inline constexpr uint32_t kVdTableAddress = 0x3F70;
inline constexpr uint32_t kVdRecordSize = 5;
inline constexpr uint32_t kVdRecordCount = 16;
inline constexpr uint32_t kVdTableSize = kVdRecordSize * kVdRecordCount;  // 80
inline constexpr uint32_t kVdLastRecordAddress = 0x3FBB;

inline constexpr uint32_t kEccTableAddress = 0x3FC0;
inline constexpr uint32_t kEccEntrySize = 4;
inline constexpr uint32_t kEccEntryCount = 16;
inline constexpr uint32_t kEccTableSize = kEccEntrySize * kEccEntryCount;  // 64

inline constexpr uint8_t kVdFlagCode = 0x55;
inline constexpr uint8_t kVdFlagConfig = 0xAA;
inline constexpr uint8_t kVdFlagFailed = 0xFF;
inline constexpr uint8_t kEccInUse = 0x5A;

// The controller register whose bit 3 tells that the OTP is locked.
inline constexpr uint32_t kOtpLockRegister = 0xFD0C;
inline constexpr uint8_t kOtpLockBit = 0x08;

// Write parameter of table writes.
inline constexpr uint16_t kOtpTableWriteParameter = 8;
inline constexpr uint32_t kOtpChunkSize = 4096;
inline constexpr uint32_t kOtpEccSlots = 8;
inline constexpr uint32_t kOtpListedFailures = 9;

// Record n and entry k (1..16).
constexpr uint32_t VdRecordAddress(uint32_t n) { return kVdTableAddress + kVdRecordSize * n; }
constexpr uint32_t EccEntryAddress(uint32_t k) { return 0x3FBC + kEccEntrySize * k; }
