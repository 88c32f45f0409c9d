#pragma once

#include <cstdint>
#include <memory>

#include "image/Descriptor.h"

// A new object of the class the catalogue assigns to (type code, chip identifier), or a
// CDescDummy for a pair it does not list.
std::unique_ptr<CDescriptor> CreateDescriptor(uint8_t type, uint8_t chipId);

// The name of that class, without making an object.
const char* DescriptorClassName(uint8_t type, uint8_t chipId);
