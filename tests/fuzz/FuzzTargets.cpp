/*
 * Ties each target's name to its entry and its seed maker. The array is static, so the returned
 * span stays valid after the call.
 */
#include "tests/fuzz/FuzzTargets.h"

std::span<const CFuzzTarget> FuzzTargets() {
  static const CFuzzTarget targets[] = {
      {"ini_file", FuzzIniFile, IniFileSeeds},
      {"serial_number_file", FuzzSerialNumberFile, SerialNumberFileSeeds},
      {"usb_descriptors", FuzzUsbDescriptors, UsbDescriptorSeeds},
      {"status_record", FuzzStatusRecord, StatusRecordSeeds},
      {"otp_tables", FuzzOtpTables, OtpTableSeeds},
      {"mipi_result", FuzzMipiResult, MipiResultSeeds},
  };
  return targets;
}
