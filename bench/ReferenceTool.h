// The first run of a benchmark's reference tool, before any timing.
#ifndef QUORVANTA_BENCH_REFERENCETOOL_H_
#define QUORVANTA_BENCH_REFERENCETOOL_H_

#include <benchmark/benchmark.h>

#include <exception>

// Calls run(); when it throws (a reference tool that fails names itself), the
// benchmark is skipped with that reason and false returned.
template <typename Run>
bool runsOrSkips(benchmark::State& state, Run run) {
  try {
    run();
    return true;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
}

#endif  // QUORVANTA_BENCH_REFERENCETOOL_H_
