// One statistics collection round (the processor statistics of every
// processor plus eight configured counters and the agent's own) against one
// read and parse of /proc/stat in the same run. Counters: microseconds of a
// round and of the reference, and their ratio (round / reference).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../tests/TempDir.h"
#include "SummaryRow.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/win32/CpuStatsCollector.h"
#include "lib/win32/PerfStatCollector.h"
#include "platform/ProcessTable.h"
#include "platform/SystemStat.h"
#include "timing.h"

namespace {

using namespace quorvanta;

// A process named as the agent, so that its own counter finds one, as it
// does inside the agent.
class AgentNamedProcess {
 public:
  // The child runs a copy of sleep under the agent's file name. Between fork and exec it still
  // runs the bench's own program, so the constructor polls until the new name is found, at most
  // 500 times with 10 ms between, about five seconds.
  explicit AgentNamedProcess(const TempDir& dir) {
    const std::string program = dir.file("quorvanta_agentd");
    std::filesystem::copy_file("/bin/sleep", program);
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), "quorvanta_agentd", "3600", static_cast<char*>(nullptr));
      // Reached only when execl fails: _exit ends the child at once, without the exit handlers and
      // stream flushes inherited from the bench.
      _exit(127);
    }
    long found = 0;
    for (int tries = 0; tries < 500 && !platform::findProcessByProgramName("quorvanta_agentd", &found);
         ++tries) {
      usleep(10000);
    }
  }
  ~AgentNamedProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

// Entries c0 to c6 take the paths in order; c7 names the last processor, which depends on the
// host: with 8 processors it is number 7, with one it is number 0, the same path as c1.
std::string configuration(int processors) {
  const char* paths[] = {
      "\\Processor(_Total)\\% Processor Time,60",   "\\Processor(0)\\% Processor Time,60",
      "\\System\\Processor Queue Length,300",       "\\System\\System Up Time,1",
      "\\Process(quorvanta_agentd)\\% Processor Time,900",
      "\\Process(perf_counters_bench)\\% Processor Time,60",
      "\\Processor(_Total)\\% Processor Time,1800",
  };
  std::string entries;
  int n = 0;
  for (const char* path : paths) {
    entries += "<prop><key>PerfCounter</key><value>c" + std::to_string(n++) + "," + path +
               "</value></prop>";
  }
  entries += "<prop><key>PerfCounter</key><value>c7,\\Processor(" +
             std::to_string(processors - 1) + ")\\% Processor Time,60</value></prop>";
  return "<?xml version=\"1.0\" ?><quorvanta_agentd_config><PerfCounters>" + entries +
         "</PerfCounters></quorvanta_agentd_config>";
}

void BM_CollectionRoundVsProcStatRead(benchmark::State& state) {
  TempDir dir;
  // Declared after dir, so destroyed before it: the process is killed and reaped while its
  // program's directory still stands.
  AgentNamedProcess agent(dir);
  dir.write("agent.xml", configuration(platform::processorCount()));
  ConfigurationFileAccess store(dir.file("agent.xml"));
  CpuStatsCollector cpu;
  cpu.init();
  PerfStatCollector counters([](const std::string&) {});
  counters.init(store);
  // Eight entries come from configuration(), the ninth is the agent's own. With another count a
  // round would do different work, so nothing is measured.
  if (counters.getCounters().size() != 9) {
    state.SkipWithError("configured counters missing");
    return;
  }
  platform::SystemStat stat;
  std::string buffer;
  double round = 0;
  double reference = 0;
  const int kRounds = 2000;
  for (auto _ : state) {
    // Round and reference alternate, so a change in the host's load falls on both sums. The
    // benchmark's own time covers the two together; only the counters keep them apart.
    for (int i = 0; i < kRounds; ++i) {
      round += seconds([&] {
        cpu.collect();
        counters.collect();
      });
      reference +=
          seconds([&] { benchmark::DoNotOptimize(platform::readSystemStat(&stat, &buffer)); });
    }
  }
  cpu.close();
  // Three iterations of 2000 give 6000 rounds: a sum of 0.3 s comes out as 50 microseconds.
  const double rounds = static_cast<double>(kRounds) * state.iterations();
  state.counters["round_us"] = round / rounds * 1e6;
  state.counters["procstat_us"] = reference / rounds * 1e6;
  state.counters["ratio"] = round / reference;
  state.counters["processors"] = platform::processorCount();
  nameSummaryRow(state, "round_us", "procstat_us");
}

BENCHMARK(BM_CollectionRoundVsProcStatRead)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
