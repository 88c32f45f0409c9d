#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "tools/Subcommand.h"
#include "units/UnitRecord.h"

class CSimStation;

// lumicarve burn [--station DIR] [--image FILE] [--camera INDEX|LOCATION] [--keep-serial]
extern const CSubcommand kBurnCommand;

// One burn of the station's selected camera, as the burner dialog's Start runs it: the same
// station, worker and memory handler, with the status messages written as lines.
struct CBurnRequest {
  // Holds config.ini, "serial number.txt" and the images.
  std::string stationDir;
  // Empty: the first "*.vxf" of the station directory, as the dialog's automatic search.
  std::string imagePath;
  // The camera to burn: its number in `lumicarve list`, or its location ("1-1.2"); empty:
  // the remembered or the first camera that opens, as the dialog selects it.
  std::string camera;
  // A camera that presents a serial passed on this station keeps it and is burned again;
  // without it such a re-burn is refused.
  bool keepSerial = false;
  FILE* out = stdout;
  // Redraws one progress line in place (for a terminal).
  bool progressBar = false;
  // On a simulated station: called once the camera is selected and the image checked, right
  // before the burn is posted, and after the burn once the cameras are listed again.
  std::function<void(CSimStation&)> beforeBurn;
  std::function<void(CSimStation&)> afterBurn;
};

struct CBurnResult {
  bool pass = false;
  // The code of the PASS or FAIL; 0 when the burn could not start (no camera, image or
  // serial number).
  uint32_t code = 0;
  // The status line at the end, as the dialog shows it.
  std::string statusText;
  // The serial the burn took ("" when none), and what the unit database made of it.
  std::string serial;
  SerialState serialState = SerialState::kNone;
  // The camera's manufacturer string when it is listed again after the burn: the serial
  // number just burned, by default.
  std::string currentSerialNumber;
};

// Runs the burn; the exit status of the command is 0 for a PASS and 1 otherwise.
CBurnResult RunBurn(const CBurnRequest& request);

// Asks the running burn to stop, as closing the dialog does (Ctrl-C calls it; safe in a
// signal handler): the memory operations end at their next step with their failure code.
void RequestBurnStop();
