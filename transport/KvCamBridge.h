#pragma once

// The MIPI bridge in front of a 7309: commands written into one of the bridge's two mailboxes
// on the current camera, their completion read from the mailbox's status register, their
// answer from its result registers. Status registers are read through the camera's command
// transport; commands and results go through the bridge carrier: the USB extension unit when
// bit 5 of the bridge flags is set, else the command transport. The KvCam_Bridge entry points
// are members of the camera session (CKvCam, transport/KvCam.h); each answers 1 for success
// and 0 for failure unless stated.

#include <cstdint>

inline constexpr uint8_t kBridgeSlave = 0x78;
inline constexpr uint32_t kBridgeDefaultPieceSize = 64;
