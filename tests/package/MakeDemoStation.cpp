// make_demo_station DIR: the demo station (simulated cameras, a sample image, a serial-number
// file) for the install test to copy into the operator's home of a fresh Debian root.
#include <cstdio>
#include <string>

#include "app/DemoStation.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_station DIR\n");
    return 2;
  }
  std::string error;
  if (!PrepareDemoStation(argv[1], error)) {
    std::fprintf(stderr, "make_demo_station: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
