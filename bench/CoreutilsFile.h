// A 64 MiB file of random bytes for the benchmarks that time a file metric
// against the coreutils program of the same job, and that program's answer.
#ifndef QUORVANTA_BENCH_COREUTILSFILE_H_
#define QUORVANTA_BENCH_COREUTILSFILE_H_

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/ToolOutput.h"
#include "lib/FileMetrics.h"
#include "ReferenceTool.h"

const size_t kBenchFileSize = 64u << 20;

// Made in the temporary directory, removed at the end of the scope.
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
    for (size_t written = 0; written < kBenchFileSize; written += block.size() * 8) {
      for (uint64_t& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
  }
  ~BenchFile() { unlink(path_.c_str()); }
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The answer of the group "filesystem_file" for the function and the file.
inline std::string fileMetric(const std::string& function, const std::string& path) {
  quorvanta::FileMetrics metrics;
  quorvanta::MetricCommand command;
  command.metric_ = "filesystem_file";
  command.function_ = function;
  command.args_.push_back(path);
  std::unique_ptr<quorvanta::ResultInfo> result(metrics.execute(command));
  return result->getValue();
}

// The first field that the coreutils program prints for the file; throws
// std::runtime_error naming the program when it fails.
inline std::string coreutilsAnswer(const std::string& program, const std::string& path) {
  std::string text = quorvanta::referenceToolOutput(program + " '" + path + "'");
  return text.substr(0, text.find(' '));
}

// Whether the metric's function and the program of the same name give the
// same answer for the file (which also warms the cache); when not, the
// benchmark is skipped with the reason.
inline bool answersAgree(benchmark::State& state, const std::string& program, const BenchFile& file) {
  std::string theirs;
  if (!runsOrSkips(state, [&] { theirs = coreutilsAnswer(program, file.path()); })) return false;
  if (fileMetric(program, file.path()) == theirs) return true;
  state.SkipWithError((program + " and the metric answer differently").c_str());
  return false;
}

#endif  // QUORVANTA_BENCH_COREUTILSFILE_H_
