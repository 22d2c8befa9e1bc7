// What a benchmark's row of the `make bench` summary shows
// (scripts/benchmark-summary.awk reads it from the results).
//
// Every benchmark names its figure and, when it has one, its reference
// measured in the same run, by the names of two of its counters:
//   nameSummaryRow(state, "execute_per_s", "stat_per_s");
// which sets the label "figure=execute_per_s reference=stat_per_s". The name
// "time" stands for the benchmark's own time per iteration, in its unit. A
// "ratio" counter, when set, is figure / reference. The other counters are
// listed beside the row. A benchmark that names nothing shows its time as the
// figure and no reference.
#ifndef QUORVANTA_BENCH_SUMMARYROW_H_
#define QUORVANTA_BENCH_SUMMARYROW_H_

#include <benchmark/benchmark.h>

#include <string>

inline void nameSummaryRow(benchmark::State& state, const std::string& figure,
                           const std::string& reference = "") {
  state.SetLabel("figure=" + figure + (reference.empty() ? "" : " reference=" + reference));
}

#endif  // QUORVANTA_BENCH_SUMMARYROW_H_
