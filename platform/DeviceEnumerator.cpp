/*
 * Puts listed camera functions into a repeatable order and gives each one a display name.
 * Locations are split into numbers and compared part by part, and the list is sorted by that
 * result, then by interface number. Names are filled in only after the sort, because a fallback
 * name carries the position in the sorted list.
 */
#include "platform/DeviceEnumerator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::string UsbCameraFunction::DeviceNodeName() const {
  char name[32];
  std::snprintf(name, sizeof name, "/dev/bus/usb/%03u/%03u", busNumber, deviceNumber);
  return name;
}

namespace {
// "1-2.3" -> {1, 2, 3}; a part that is not a number counts as 0, so that malformed locations
// still sort in a stable way.
std::vector<unsigned long> LocationParts(const std::string& location) {
  std::vector<unsigned long> parts;
  const char* p = location.c_str();
  while (*p) {
    char* end = nullptr;
    // Without digits strtoul gives 0 and leaves end at p; the skip below still moves past the next
    // separator, so the loop ends.
    parts.push_back(std::strtoul(p, &end, 10));
    p = end;
    while (*p && *p != '-' && *p != '.') ++p;
    if (*p) ++p;
  }
  return parts;
}
}  // namespace

int CompareUsbLocations(const std::string& a, const std::string& b) {
  auto pa = LocationParts(a);
  auto pb = LocationParts(b);
  if (pa != pb) return pa < pb ? -1 : 1;
  // Different texts can give equal numbers, such as "1-2" and "1.2"; the text then decides, so 0
  // means identical strings.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void FinishCameraFunctionList(std::vector<UsbCameraFunction>& functions) {
  std::stable_sort(functions.begin(), functions.end(),
                   [](const UsbCameraFunction& a, const UsbCameraFunction& b) {
                     int c = CompareUsbLocations(a.locationPath, b.locationPath);
                     if (c != 0) return c < 0;
                     return a.interfaceNumber < b.interfaceNumber;
                   });
  for (size_t i = 0; i < functions.size(); ++i) {
    UsbCameraFunction& f = functions[i];
    if (!f.friendlyName.empty()) continue;
    if (!f.product.empty()) {
      f.friendlyName = f.product;
    } else {
      char name[48];
      std::snprintf(name, sizeof name, "Usb Video Device #%zu", i);
      f.friendlyName = name;
    }
  }
}
