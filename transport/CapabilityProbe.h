#pragma once

#include "transport/CamDevRecord.h"

class ICommandLock;
class IDeviceEnumerator;

// Finds out which command paths the record's camera offers and fills its capability record
// (once per record; again when reprobe is set). 1 or 0.
int ProbeCapability(CCamDevRecord& record, ICommandLock* lock, IDeviceEnumerator& enumerator,
                    bool reprobe);

// The command paths of an opened USB record, into caps: the descriptors, the video-function
// checks, the extension-unit search, the second-generation brand check, the first-generation
// request and the direct qualification of the unit. 1 or 0.
int ProbeUsbPaths(CCamDevRecord& record, ICommandLock* lock, CCapabilityRecord& caps);
