// FileMetrics::cksum of a 64 MiB file against the coreutils cksum program on
// the same file in the same run. Counters: our and cksum's throughput in
// MiB/s, and their ratio (ours / cksum; 1.0 means as fast).
#include <benchmark/benchmark.h>

#include "CoreutilsFile.h"
#include "SummaryRow.h"
#include "timing.h"

namespace {

void BM_Cksum64MiBAgainstCoreutils(benchmark::State& state) {
  BenchFile file;
  if (!answersAgree(state, "cksum", file)) return;
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    double ourSeconds =
        seconds([&] { benchmark::DoNotOptimize(fileMetric("cksum", file.path())); });
    state.SetIterationTime(ourSeconds);
    ours += ourSeconds;
    theirs += seconds([&] { benchmark::DoNotOptimize(coreutilsAnswer("cksum", file.path())); });
  }
  double mebibytes = static_cast<double>(kBenchFileSize) / (1 << 20) * state.iterations();
  state.counters["ours_MiBps"] = mebibytes / ours;
  state.counters["cksum_MiBps"] = mebibytes / theirs;
  state.counters["ratio"] = theirs / ours;
  nameSummaryRow(state, "ours_MiBps", "cksum_MiBps");
}

BENCHMARK(BM_Cksum64MiBAgainstCoreutils)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
