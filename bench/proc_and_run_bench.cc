// Two metric requests through CmdProcessor::execute against the programs a
// user would reach for, each measured in the same run:
// - "number_processes" against running `ps -e -o exe=` and counting the
//   processes whose executable it names;
// - "host_run(echo x)" against spawning /bin/sh -c 'echo x' directly and
//   reading its output.
// Counters: our and the reference's requests per second, and their ratio
// (ours / reference; 1.0 means as fast).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../tests/ToolOutput.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/StatsManager.h"
#include "lib/win32/WinApp.h"
#include "ReferenceTool.h"
#include "SummaryRow.h"
#include "timing.h"

extern char** environ;

namespace {

// The engine loaded once, with remote commands enabled.
quorvanta::CmdProcessor& processor() {
  static quorvanta::CmdProcessor* loaded = [] {
    const char* base = getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base ? base : "/tmp") + "/qvbench-agent.xml";
    std::ofstream(path) << "<quorvanta_agentd_config><GeneralProperties><prop><key>"
                           "EnableRemoteCommands</key><value>1</value></prop>"
                           "</GeneralProperties></quorvanta_agentd_config>\n";
    quorvanta::ConfiguratorObjAccess::getInstance()->initialize(path);
    quorvanta::WinApp::init();
    quorvanta::CmdProcessor::loadMetrics(
        quorvanta::ConfiguratorObjAccess::getInstance()->getConfigurationFileAccess(), nullptr);
    unlink(path.c_str());
    return new quorvanta::CmdProcessor(new quorvanta::StatsManager());
  }();
  return *loaded;
}

std::string ours(const std::string& request) {
  std::string answer;
  processor().execute(request, answer);
  return answer;
}

// Like "number_processes", ps reads each process's executable link; a
// process whose link it cannot read (a kernel thread, another user's when not
// root) shows "-" and is not counted. Throws std::runtime_error naming ps
// when it fails.
long psCount() {
  std::istringstream lines(quorvanta::referenceToolOutput("ps -e -o exe="));
  long named = 0;
  std::string line;
  while (std::getline(lines, line)) {
    line.erase(0, line.find_first_not_of(' '));
    if (line != "-") ++named;
  }
  return named;
}

std::string spawnEcho() {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char sh[] = "/bin/sh", dashC[] = "-c", script[] = "echo x";
  char* argv[] = {sh, dashC, script, nullptr};
  pid_t pid = 0;
  int error = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[128];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (error == 0) waitpid(pid, nullptr, 0);
  return output;
}

template <typename Ours, typename Reference>
void compare(benchmark::State& state, const char* oursName, const char* referenceName, Ours ourCall,
             Reference referenceCall) {
  double ourSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    double one = seconds(ourCall);
    state.SetIterationTime(one);
    ourSeconds += one;
    referenceSeconds += seconds(referenceCall);
  }
  const double count = static_cast<double>(state.iterations());
  state.counters[oursName] = count / ourSeconds;
  state.counters[referenceName] = count / referenceSeconds;
  state.counters["ratio"] = referenceSeconds / ourSeconds;
  nameSummaryRow(state, oursName, referenceName);
}

void BM_NumberProcessesAgainstPs(benchmark::State& state) {
  long listed = 0;
  if (!runsOrSkips(state, [&] { listed = psCount(); })) return;
  if (ours("number_processes").find_first_not_of("0123456789") != std::string::npos || listed <= 0) {
    state.SkipWithError("number_processes or ps gives no count");
    return;
  }
  compare(
      state, "ours_per_s", "ps_per_s", [] { benchmark::DoNotOptimize(ours("number_processes")); },
      [] { benchmark::DoNotOptimize(psCount()); });
}

void BM_HostRunEchoAgainstDirectSpawn(benchmark::State& state) {
  if (ours("host_run(echo x)") != "x" || spawnEcho() != "x\n") {
    state.SkipWithError("host_run(echo x) or the direct spawn does not answer x");
    return;
  }
  compare(
      state, "ours_per_s", "spawn_per_s",
      [] { benchmark::DoNotOptimize(ours("host_run(echo x)")); },
      [] { benchmark::DoNotOptimize(spawnEcho()); });
}

BENCHMARK(BM_NumberProcessesAgainstPs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK(BM_HostRunEchoAgainstDirectSpawn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
