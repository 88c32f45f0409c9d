#pragma once

#include <cstdint>

#include "sim/controller/SimVendorCommand.h"

// The two generations of USB vendor requests carry the same operations as the command
// blocks of the extension unit, with the address and length spread over wValue, wIndex and
// wLength. The controller turns each request into the command it stands for and runs it.
struct CSimVendorRequestMapping {
  enum Kind {
    kUnknown,      // the controller stalls it
    kCommand,      // runs `command`; its data phase is the request's data stage
    kAcknowledge,  // accepted without effect; an IN request answers zeros
  };
  Kind kind = kUnknown;
  CSimCommand command;
};

CSimVendorRequestMapping SimMapVendorRequestV1(uint8_t bmRequestType, uint8_t bRequest,
                                               uint16_t wValue, uint16_t wIndex, uint16_t wLength);
CSimVendorRequestMapping SimMapVendorRequestV2(uint8_t bmRequestType, uint8_t bRequest,
                                               uint16_t wValue, uint16_t wIndex, uint16_t wLength);
