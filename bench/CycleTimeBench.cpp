// Cycle time of a burn on the simulated station: for every storage kind and three image
// sizes, the time a camera spends at the station on the virtual clock, split by phase, next
// to the physical limit of the same model, and the host CPU time per burn.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchStation.h"

namespace {

struct CBenchOptions {
  bool quick = false;       // one case at its smallest size, one iteration: CI's check
  std::string rowsPath;     // the rows again, tab-separated, for the plot
  std::vector<char*> rest;  // for Google Benchmark
};

CBenchOptions ParseOptions(int argc, char** argv) {
  CBenchOptions options;
  options.rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      options.quick = true;
    } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      options.rowsPath = argv[++i];
    } else {
      options.rest.push_back(argv[i]);
    }
  }
  return options;
}

double Ms(uint64_t us) { return double(us) / 1000.0; }

std::string SizeText(uint32_t size) {
  char text[32];
  if (size % 1024 == 0)
    std::snprintf(text, sizeof text, "%u KB", size / 1024);
  else
    std::snprintf(text, sizeof text, "%.1f KB", double(size) / 1024.0);
  return text;
}

// Runs every row; false when a burn did not pass or left other bytes than it had to.
bool PrintTable(const std::vector<const CBenchCase*>& cases, bool quick, const std::string& rows) {
  FILE* out = rows.empty() ? nullptr : std::fopen(rows.c_str(), "w");
  if (out) std::fprintf(out, "storage\tpath\tbytes\tcycle_ms\tlimit_ms\tstart\n");
  std::printf("| Storage | Path | Image | Start | Cycle time | Floor | Ratio | Transfers |");
  for (size_t i = 0; i < kBurnPhaseCount; ++i) std::printf(" %s |", BurnPhaseName(BurnPhase(i)));
  std::printf("\n|---|---|---:|---|---:|---:|---:|---:|");
  for (size_t i = 0; i < kBurnPhaseCount; ++i) std::printf("---:|");
  std::printf("\n");
  bool good = true;
  for (const CBenchCase* c : cases) {
    for (uint32_t size : c->sizes) {
      for (BenchStart start : BenchStartsOf(*c)) {
        CBenchStation sized(*c, size, start);
        const CBenchBurn burn = sized.Burn();
        const bool same = sized.HoldsImage();
        if (!burn.pass || !same) {
          std::printf("| %s | %s | %s | %s | FAIL %u%s |\n", c->storage, c->path,
                      SizeText(size).c_str(), BenchStartName(start), burn.code,
                      same ? "" : ", storage differs");
          good = false;
          continue;
        }
        const uint64_t limit = sized.LimitUs();
        std::printf("| %s | %s | %s | %s | %.0f ms | %.0f ms | %.2f | %llu |", c->storage, c->path,
                    SizeText(size).c_str(), BenchStartName(start), Ms(burn.cycleUs), Ms(limit),
                    double(burn.cycleUs) / double(limit), (unsigned long long)burn.transfers);
        for (uint64_t us : burn.phaseUs) std::printf(" %.0f |", Ms(us));
        std::printf("\n");
        if (out)
          std::fprintf(out, "%s\t%s\t%u\t%.1f\t%.1f\t%s\n", c->storage, c->path, size,
                       Ms(burn.cycleUs), Ms(limit), BenchStartName(start));
        if (quick) break;
      }
      if (quick) break;
    }
  }
  if (out) std::fclose(out);
  std::fflush(stdout);
  return good;
}

// Host CPU per burn: the virtual clock never sleeps, so the real time of a burn is the work
// the host does for it.
void BurnOnHost(benchmark::State& state, const CBenchCase* c, uint32_t size) {
  for (auto _ : state) {
    state.PauseTiming();
    auto station = std::make_unique<CBenchStation>(*c, size);
    state.ResumeTiming();
    const CBenchBurn burn = station->Burn();
    state.PauseTiming();
    if (!burn.pass) state.SkipWithError("the burn failed");
    station.reset();
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  CBenchOptions options = ParseOptions(argc, argv);
  std::vector<const CBenchCase*> cases;
  for (const CBenchCase& c : kBenchCases) {
    cases.push_back(&c);
    if (options.quick) break;
  }
  const bool good = PrintTable(cases, options.quick, options.rowsPath);

  for (const CBenchCase* c : cases) {
    const uint32_t size = options.quick ? c->sizes.front() : c->sizes.back();
    const std::string name = std::string(c->storage) + " / " + c->path + " / " + SizeText(size);
    benchmark::RegisterBenchmark(name.c_str(), BurnOnHost, c, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(options.quick ? 1 : 5)
        ->UseRealTime();
  }
  int benchArgc = int(options.rest.size());
  benchmark::Initialize(&benchArgc, options.rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return good ? 0 : 1;
}
