// Cycle time of whole burns on the simulated station: the real time a burn takes here, and
// the station time it stands for (erase, programming, the camera's restart and return).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "E2eStation.h"
#include "sim/station/SimStation.h"

namespace {

void BurnOneCamera(benchmark::State& state, const char* camera, const char* controller,
                   const char* storage) {
  std::string error;
  const std::vector<uint8_t> image = MakeSampleImage(controller, error, storage);
  if (image.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  CE2eStation station;
  station.Prepare(camera, image);
  uint64_t stationMs = 0;
  uint64_t startedMs = 0;
  for (auto _ : state) {
    CBurnRequest request;
    request.beforeBurn = [&](CSimStation& sim) { startedMs = sim.Clock().NowMs(); };
    request.afterBurn = [&](CSimStation& sim) { stationMs += sim.Clock().NowMs() - startedMs; };
    if (!station.Burn(request).pass) {
      state.SkipWithError(station.output.c_str());
      return;
    }
  }
  state.counters["station_ms"] =
      benchmark::Counter(double(stationMs), benchmark::Counter::kAvgIterations);
  state.counters["image_bytes"] = double(image.size());
}

BENCHMARK_CAPTURE(BurnOneCamera, flash_64k, "VTX7372", "VTX7372", "")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BurnOneCamera, eeprom16_8k, "VTX7357", "VTX7357", "")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BurnOneCamera, mtp_8k, "VTX7357:mtp", "VTX7357", "mtp")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
