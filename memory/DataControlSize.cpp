/*
 * Halves the requested size from 1024 down to 64 until one is taken.
 */
#include "memory/DataControlSize.h"

bool UseLargestDataControlSize(const std::function<bool(uint16_t size)>& change) {
  for (uint16_t size = kLargestDataControlSize; size >= kLargeDataControlSize; size /= 2)
    if (change(size)) return true;
  return false;
}
