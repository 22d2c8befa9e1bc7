// FileMetrics::md5sum of a 64 MiB file against the coreutils md5sum program on
// the same file in the same run. Counters: our and md5sum's throughput in
// MiB/s, and their ratio (ours / md5sum; 1.0 means as fast).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/FileMetrics.h"
#include "timing.h"

namespace {

const size_t kFileSize = 64u << 20;

class BenchFile {
 public:
  BenchFile() {
    const char* base = getenv("TMPDIR");
    path_ = std::string(base != nullptr && *base ? base : "/tmp") + "/qvbench.XXXXXX";
    int fd = mkstemp(&path_[0]);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(path_.c_str(), std::ios::binary);
    for (size_t written = 0; written < kFileSize; written += block.size() * 8) {
      for (uint64_t& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
  }
  ~BenchFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ourDigest(const std::string& path) {
  quorvanta::FileMetrics metrics;
  quorvanta::MetricCommand command;
  command.metric_ = "filesystem_file";
  command.function_ = "md5sum";
  command.args_.push_back(path);
  std::unique_ptr<quorvanta::ResultInfo> result(metrics.md5sum(command));
  return result->getValue();
}

std::string coreutilsDigest(const std::string& path) {
  std::string command = "md5sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  char line[256] = {0};
  if (fgets(line, sizeof(line), pipe) == nullptr) line[0] = '\0';
  pclose(pipe);
  return std::string(line).substr(0, 32);
}

void BM_Md5sum64MiBAgainstCoreutils(benchmark::State& state) {
  BenchFile file;
  if (ourDigest(file.path()) != coreutilsDigest(file.path())) {  // also warms the cache
    state.SkipWithError("digests differ");
    return;
  }
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    double ourSeconds = seconds([&] { benchmark::DoNotOptimize(ourDigest(file.path())); });
    state.SetIterationTime(ourSeconds);
    ours += ourSeconds;
    theirs += seconds([&] { benchmark::DoNotOptimize(coreutilsDigest(file.path())); });
  }
  double mebibytes = static_cast<double>(kFileSize) / (1 << 20) * state.iterations();
  state.counters["ours_MiBps"] = mebibytes / ours;
  state.counters["md5sum_MiBps"] = mebibytes / theirs;
  state.counters["ratio"] = theirs / ours;
}

BENCHMARK(BM_Md5sum64MiBAgainstCoreutils)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
