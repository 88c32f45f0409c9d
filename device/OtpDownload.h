#pragma once

#include <cstdint>
#include <span>

#include "memory/otp/OtpDownloadFlow.h"

class CDevFlow;

// Cuts section 0 (the small cache code, as a code block) or section 1 (the rest of the
// configuration area) out of an OTP image whose configuration area starts at offset 0. The
// cut fails when the area is not laid out as the sections assume: the 6-byte header, the
// hardware version and the EEPROM information first, a small cache code descriptor only
// directly behind them, and everything inside the image.
COtpSection CutOtpSection(std::span<const uint8_t> image, int section);

// The OTP handler's download: the ROM device, the sections by "OTP Repair Alert", the done
// code, and the device information refreshed whatever the outcome. 1 or 0.
int OTP_Download(CDevFlow& handler);

// The OTP used bytes and the space text of the open camera, into the handler.
void OTP_ComputeUsedBytes(CDevFlow& handler);
