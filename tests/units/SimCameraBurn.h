#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "tests/units/UnitStation.h"

// What a simulated camera's storage holds: the code is valid once its tag is written.
struct CSimCamera {
  char serial[32];
  std::atomic<int> valid;
};

// The start of a burn of camera, at 1-index, keeping the serial it presents.
inline CBurnStart StartOf(int index, const CSimCamera& camera) {
  CBurnStart start =
      CUnitStation::Camera("1-" + std::to_string(index), camera.valid ? camera.serial : "");
  start.keepSerial = true;
  return start;
}

// A burn a burner reports to the test: its record and serial.
struct CBurnReport {
  int64_t burnId;
  char serial[32];
};

// Carries a begun burn of camera on to the end its fate (0 to 9) draws: 0 refused or failed
// before anything was written, 1 failed during the data write, 2 dropped off the bus at the
// restart, any other a PASS. pause runs once the camera is erased and once its tag is written.
// True when the PASS was recorded.
inline bool FinishBurn(CUnitBurn& burn, const CBeginAnswer& begun, CSimCamera& camera, int fate,
                       const std::function<void()>& pause) {
  if (fate == 0) {
    burn.End(Failed(41500));
    return false;
  }
  camera.valid = 0;  // erased
  pause();
  if (fate == 1) {
    burn.End(Failed(41512));
    return false;
  }
  if (!burn.TagSent().Ok()) {
    burn.End(Failed(41512));
    return false;
  }
  std::strncpy(camera.serial, begun.serial->c_str(), sizeof(camera.serial) - 1);
  camera.valid = 1;  // the tag is written: the unit boots with the serial
  pause();
  if (fate == 2) {
    burn.End(Failed(41512));
    return false;
  }
  return burn.End(Passed()).Ok();
}

// Records a PASS in the next of reports.
inline void ReportPass(const CBeginAnswer& begun, CBurnReport* reports, std::atomic<int>& passes) {
  CBurnReport& report = reports[passes.fetch_add(1)];
  report.burnId = begun.burnId;
  std::strncpy(report.serial, begun.serial->c_str(), sizeof(report.serial) - 1);
}
