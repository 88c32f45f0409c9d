#pragma once

class IMemoryFlowContext;

// Chip-specific set-ups that speed up the flash download; the flash download runs them right
// after opening the ROM device. Each answers 1 at once on a controller it is not for; on
// failure it posts its own code (41731, 41732) and answers 0, leaving the log line to the
// caller.
int AccelerateSetup7348(IMemoryFlowContext& flow);
int AccelerateSetup7399(IMemoryFlowContext& flow);
// Part of the flash update itself (a failure there is an erase failure); 1 or 0, posts nothing.
int FixSetup7399(IMemoryFlowContext& flow);
