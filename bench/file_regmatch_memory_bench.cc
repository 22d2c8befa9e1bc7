// Memory of sixteen concurrent "regmatch" requests of the group
// "filesystem_file" on one 64 MiB text file, on the same text with a first
// line that makes each search go over to the pattern automaton ("INFO.*
// timeout" with "timeout" only before every INFO), and on a page map (a file
// that tells no size and reads on past the 64 MiB cap, so that every request
// fails). Rows: the process's peak resident memory during them against the
// 512 MiB limit, and its resident memory after them less the resident
// memory before, against the 32 MiB limit. "ratio" = figure / limit
// (target: below 1.0).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/Exception.h"
#include "lib/FileMetrics.h"
#include "SummaryRow.h"

namespace {

const size_t kFileSize = 64u << 20;
const int kRequests = 16;
const double kPeakLimitMiB = 512;
const double kLeftLimitMiB = 32;

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double statusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stod(line.substr(field.size() + 1)) / 1024;  // kB
    }
  }
  throw std::runtime_error("no " + field + " in /proc/self/status");
}

// Sets the peak resident memory (VmHWM) back to the current one.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string makeTextFile(const std::string& firstLine) {
  const char* base = getenv("TMPDIR");
  std::string path = std::string(base != nullptr && *base ? base : "/tmp") + "/qvbench.XXXXXX";
  int fd = mkstemp(&path[0]);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::ofstream out(path.c_str(), std::ios::binary);
  out << firstLine;
  char line[128];
  for (size_t written = firstLine.size(), n = 0; written < kFileSize; ++n) {
    int length = std::snprintf(line, sizeof(line),
                               "2024-03-09 12:00:%02zu INFO [worker-%zu] request %zu done\n", n % 60,
                               n % 64, n);
    length = static_cast<int>(std::min(static_cast<size_t>(length), kFileSize - written));
    out.write(line, length);
    written += static_cast<size_t>(length);
  }
  return path;
}

std::string regmatch(const std::string& path, const std::string& pattern) {
  quorvanta::FileMetrics metrics;
  quorvanta::MetricCommand command;
  command.metric_ = "filesystem_file";
  command.function_ = "regmatch";
  command.args_ = {path, pattern};
  try {
    std::unique_ptr<quorvanta::ResultInfo> result(metrics.execute(command));
    return result->getValue();
  } catch (const quorvanta::Exception& e) {
    return e.getMessage();
  }
}

struct Measurement {
  double beforeMiB = 0;
  double peakMiB = 0;
  double afterMiB = 0;
  bool answered = true;
};

// Runs the sixteen requests on the file; each must answer `expected`.
Measurement measureOn(const std::string& path, const std::string& pattern, const std::string& expected) {
  Measurement m;
  m.beforeMiB = statusMiB("VmRSS");
  resetPeak();
  std::vector<std::string> answers(kRequests);
  std::vector<std::thread> threads;
  for (int k = 0; k < kRequests; ++k) {
    threads.emplace_back([&, k] { answers[k] = regmatch(path, pattern); });
  }
  for (std::thread& thread : threads) thread.join();
  m.peakMiB = statusMiB("VmHWM");
  m.afterMiB = statusMiB("VmRSS");
  for (const std::string& answer : answers) m.answered = m.answered && answer == expected;
  return m;
}

// The sixteen requests on a 64 MiB text file that begins with `firstLine`.
Measurement measureTextFile(const std::string& firstLine, const std::string& pattern) {
  const std::string path = makeTextFile(firstLine);
  Measurement m = measureOn(path, pattern, "0");
  unlink(path.c_str());
  return m;
}

// Each measurement runs once per process.
const Measurement& textFile() {
  static const Measurement measurement = measureTextFile("", "status=5[0-9][0-9]");
  return measurement;
}

const Measurement& automatonTextFile() {
  static const Measurement measurement = measureTextFile("upstream timeout\n", "INFO.*timeout");
  return measurement;
}

const Measurement& pageMap() {
  static const Measurement measurement =
      measureOn("/proc/self/pagemap", "status=5[0-9][0-9]", "Failed to open file.");
  return measurement;
}

void peakRow(benchmark::State& state, const Measurement& m) {
  for (auto _ : state) benchmark::DoNotOptimize(m.peakMiB);
  if (!m.answered) state.SkipWithError("a request did not give the expected answer");
  state.counters["peak_MiB"] = m.peakMiB;
  state.counters["limit_MiB"] = kPeakLimitMiB;
  state.counters["ratio"] = m.peakMiB / kPeakLimitMiB;
  nameSummaryRow(state, "peak_MiB", "limit_MiB");
}

void leftRow(benchmark::State& state, const Measurement& m) {
  for (auto _ : state) benchmark::DoNotOptimize(m.afterMiB);
  state.counters["before_MiB"] = m.beforeMiB;
  state.counters["left_MiB"] = m.afterMiB - m.beforeMiB;
  state.counters["limit_MiB"] = kLeftLimitMiB;
  state.counters["ratio"] = (m.afterMiB - m.beforeMiB) / kLeftLimitMiB;
  nameSummaryRow(state, "left_MiB", "limit_MiB");
}

void BM_Regmatch16x64MiB_PeakResident(benchmark::State& state) { peakRow(state, textFile()); }
void BM_Regmatch16x64MiB_ResidentLeftAfter(benchmark::State& state) { leftRow(state, textFile()); }
void BM_Regmatch16x64MiBThroughAutomaton_PeakResident(benchmark::State& state) {
  peakRow(state, automatonTextFile());
}
void BM_Regmatch16x64MiBThroughAutomaton_ResidentLeftAfter(benchmark::State& state) {
  leftRow(state, automatonTextFile());
}
void BM_Regmatch16xPageMap_PeakResident(benchmark::State& state) { peakRow(state, pageMap()); }
void BM_Regmatch16xPageMap_ResidentLeftAfter(benchmark::State& state) { leftRow(state, pageMap()); }

BENCHMARK(BM_Regmatch16x64MiB_PeakResident)->Iterations(1);
BENCHMARK(BM_Regmatch16x64MiB_ResidentLeftAfter)->Iterations(1);
BENCHMARK(BM_Regmatch16x64MiBThroughAutomaton_PeakResident)->Iterations(1);
BENCHMARK(BM_Regmatch16x64MiBThroughAutomaton_ResidentLeftAfter)->Iterations(1);
BENCHMARK(BM_Regmatch16xPageMap_PeakResident)->Iterations(1);
BENCHMARK(BM_Regmatch16xPageMap_ResidentLeftAfter)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
