// Wall-clock timing of one call, for benchmarks that time a reference in the
// same run.
#ifndef QUORVANTA_BENCH_TIMING_H_
#define QUORVANTA_BENCH_TIMING_H_

#include <chrono>

template <typename F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif  // QUORVANTA_BENCH_TIMING_H_
