#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/controller/SimFaults.h"

// A fault for one camera of the gadget, as written on its command line or control input:
//   KIND [camera=N] [standard|class|vendor] [in|out] [request=N] [selector=N]
//        [command=CLASS/OPCODE] [skip=N] [count=N] [code=N|none]
// KIND is stall, timeout, not-ready or unplug; or read-only, which takes the SET bit out of
// the GET_INFO answers of the matching controls (for as long as it is armed). The words after
// it narrow the transfers it matches (all of them when none is given); numbers may be written
// in hexadecimal with 0x.
// count=0 fails every matching transfer. code= is the request error code the camera gives
// for its stalled class requests from then on ("none": that control stalls too).
struct CGadgetFault {
  size_t camera = 0;  // counted from 0
  CSimFault fault;
  bool setsCode = false;
  std::optional<uint8_t> code;
};

// False with the reason in `error` when the text is not a fault.
bool ParseGadgetFault(std::string_view text, CGadgetFault& out, std::string& error);
