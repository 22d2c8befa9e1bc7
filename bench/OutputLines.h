// Runs a shell command and counts the lines it prints: the reference of
// benchmarks that compare a metric with a system tool.
#ifndef QUORVANTA_BENCH_OUTPUTLINES_H_
#define QUORVANTA_BENCH_OUTPUTLINES_H_

#include <cstdio>

// The number of lines the command printed, or -1 when it could not start.
inline long outputLines(const char* command) {
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return -1;
  long lines = 0;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) ++lines;
  pclose(pipe);
  return lines;
}

#endif  // QUORVANTA_BENCH_OUTPUTLINES_H_
