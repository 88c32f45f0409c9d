#pragma once

class CDevFlow;

// The information texts of a 7309 behind the MIPI bridge, for an open device: the bridge's
// flags that decide its power control (switched on here when it applies), the versions and
// the identity read through the bridge's controller, and the memory part.
void Fill7309InfoTexts(CDevFlow& handler);

// The 7309's own firmware version from its status blocks through the bridge, as the first
// firmware version text. A bridge whose status cannot be read tells the operator.
void Check7309Version(CDevFlow& handler);
