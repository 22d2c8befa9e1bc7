// FileMetrics::md5sum of a 64 MiB file against the coreutils md5sum program on
// the same file in the same run. Counters: our and md5sum's throughput in
// MiB/s, and their ratio (ours / md5sum; 1.0 means as fast).
#include <benchmark/benchmark.h>

#include "CoreutilsFile.h"
#include "SummaryRow.h"
#include "timing.h"

namespace {

void BM_Md5sum64MiBAgainstCoreutils(benchmark::State& state) {
  BenchFile file;
  if (!answersAgree(state, "md5sum", file)) return;
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    double ourSeconds =
        seconds([&] { benchmark::DoNotOptimize(fileMetric("md5sum", file.path())); });
    state.SetIterationTime(ourSeconds);
    ours += ourSeconds;
    theirs += seconds([&] { benchmark::DoNotOptimize(coreutilsAnswer("md5sum", file.path())); });
  }
  double mebibytes = static_cast<double>(kBenchFileSize) / (1 << 20) * state.iterations();
  state.counters["ours_MiBps"] = mebibytes / ours;
  state.counters["md5sum_MiBps"] = mebibytes / theirs;
  state.counters["ratio"] = theirs / ours;
  nameSummaryRow(state, "ours_MiBps", "md5sum_MiBps");
}

BENCHMARK(BM_Md5sum64MiBAgainstCoreutils)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
