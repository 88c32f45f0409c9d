#pragma once

#include <cstdint>
#include <optional>

#include "sim/controller/SimDescriptors.h"

class CSimController;
class ISimCodeStorage;

// The USB identity the vendor code presents once it boots: the VID, PID, REV, manufacturer
// and serial-number strings of the configuration area of the image in storage, over `base`
// for whatever the area does not carry. nullopt when the storage holds no readable area.
// configAddress: the controller's "ConfigAddress" (an area at 0 is found as well).
std::optional<CSimUsbIdentity> SimIdentityFromStoredImage(const ISimCodeStorage& storage,
                                                          uint32_t configAddress,
                                                          const CSimUsbIdentity& base);

// Makes the controller's vendor code present that identity at every boot, so that what the
// host reads after a burn (the manufacturer string) is what the burn wrote.
void SimPresentStoredIdentity(CSimController& controller);
