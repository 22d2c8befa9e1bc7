// "agent_tcp_sessions(established)" through CmdProcessor::execute with 2,000
// open loopback connections to the agent's port, against running
// `ss -tn state established` and counting its lines, in the same run.
// Counters: our and ss's requests per second, and their ratio (ours / ss;
// 1.0 means as fast).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/LoopbackClient.h"
#include "../tests/ToolOutput.h"
#include "lib/AgentMetrics.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/DataRetriever.h"
#include "lib/StatsManager.h"
#include "lib/win32/WindowsDataRetriever.h"
#include "ReferenceTool.h"
#include "SummaryRow.h"
#include "timing.h"

namespace {

using namespace quorvanta;

// Opens the connections inside this process, sets up one metric engine whose configuration names
// their port, and times the engine and ss by turns in each iteration. Both answers are checked
// before timing, and a wrong count or a failing ss skips the benchmark. The connections must be
// open before the engine is made, because the configuration needs the port the listener got.
const int kConnections = 2000;

// A listener at the agent's port with kConnections clients, each accepted.
class OpenConnections {
 public:
  OpenConnections() {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of each connection live in this process, so 2,000 connections need 4,000
    // descriptors. The soft limit is raised to 6,000, or to the hard limit if that is lower, and
    // is never reduced.
    limit.rlim_cur =
        std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 3 * kConnections));
    setrlimit(RLIMIT_NOFILE, &limit);
    listener_ = listenRaw(256, &port_);
    for (int i = 0; i < kConnections; ++i) {
      int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in server = loopbackAddress(port_);
      // One thread can connect and then accept, since the kernel completes the handshake from the
      // listen backlog. A failure ends the loop early, which count() then shows.
      if (connect(client, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) break;
      int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) break;
      open_.push_back(client);
      open_.push_back(accepted);
    }
  }
  ~OpenConnections() {
    for (int fd : open_) close(fd);
    close(listener_);
  }

  int port() const { return port_; }
  size_t count() const { return open_.size() / 2; }

 private:
  int listener_;
  int port_ = 0;
  std::vector<int> open_;
};

// The engine with the agent group, on a configuration naming the port.
CmdProcessor& processor(int listenPort) {
  // The initializer runs on the first call only; a later call returns the same engine and does not
  // use its argument.
  static CmdProcessor* made = [listenPort] {
    const char* base = getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base ? base : "/tmp") +
                       "/qvbench-sessions-" + std::to_string(getpid()) + ".xml";
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before initialize gets the path.
    std::ofstream(path) << "<quorvanta_agentd_config><GeneralProperties>"
                           "<prop><key>ListenPort</key><value>"
                        << listenPort
                        << "</value></prop><prop><key>ServerPort</key><value>1</value></prop>"
                           "</GeneralProperties></quorvanta_agentd_config>\n";
    ConfiguratorObjAccess::getInstance()->initialize(path);
    unlink(path.c_str());
    DataRetriever::setInstance(new WindowsDataRetriever("windows", "64", nullptr));
    CmdProcessor::registerMetric(std::unique_ptr<MetricItem>(new AgentMetrics()));
    return new CmdProcessor(new StatsManager());
  }();
  return *made;
}

std::string ours(CmdProcessor& engine) {
  std::string answer;
  engine.execute("agent_tcp_sessions(established)", answer);
  return answer;
}

// Throws std::runtime_error naming ss when it fails.
long ssCount() {
  const std::string listing = referenceToolOutput("ss -tn state established");
  return static_cast<long>(std::count(listing.begin(), listing.end(), '\n')) - 1;  // the heading
}

void BM_TcpSessionsAgainstSs(benchmark::State& state) {
  OpenConnections connections;
  CmdProcessor& engine = processor(connections.port());
  long listed = 0;
  if (!runsOrSkips(state, [&] { listed = ssCount(); })) return;
  // ss lists both ends of a loopback connection, so 2,000 connections give at least 4,000 lines,
  // plus whatever else is established on the machine. The metric must answer exactly 2,000.
  if (connections.count() != static_cast<size_t>(kConnections) ||
      ours(engine) != std::to_string(kConnections) || listed < 2 * kConnections) {
    state.SkipWithError("the connections are not all open, or a count is wrong");
    return;
  }
  double ourSeconds = 0;
  double ssSeconds = 0;
  for (auto _ : state) {
    double one = seconds([&] { benchmark::DoNotOptimize(ours(engine)); });
    state.SetIterationTime(one);
    ourSeconds += one;
    ssSeconds += seconds([] { benchmark::DoNotOptimize(ssCount()); });
  }
  const double count = static_cast<double>(state.iterations());
  state.counters["ours_per_s"] = count / ourSeconds;
  state.counters["ss_per_s"] = count / ssSeconds;
  // The iteration count cancels out: over 200 iterations, 2 s for ours and 4 s for ss give 100 and
  // 50 requests per second, a ratio of 2.
  state.counters["ratio"] = ssSeconds / ourSeconds;
  nameSummaryRow(state, "ours_per_s", "ss_per_s");
}

// With manual time the reported time is what SetIterationTime received, so the ss runs are not in
// it.
BENCHMARK(BM_TcpSessionsAgainstSs)
    ->Name("agent_tcp_sessions(established)")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
