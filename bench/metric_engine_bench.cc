// The metric engine: "agent_check" through the test host on a new loopback
// connection per request, against a bare accept/read/write/close loop that
// answers the same bytes, and with eight clients against one; and
// CmdProcessor::execute in the process, "filesystem_filesize" against a bare
// stat of the same file. The loopback figures start once earlier
// connections have left TIME_WAIT, and their clients leave none behind.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/MetricHost.h"
#include "../tests/TempDir.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/DataRetriever.h"
#include "lib/StatsManager.h"
#include "lib/win32/WinApp.h"
#include "BareLoop.h"
#include "PortSpace.h"
#include "SummaryRow.h"
#include "timing.h"

namespace quorvanta {
namespace {

const int kRounds = 10;
// Each client thread sends this many requests per round. The bare loop is told to serve the same
// number, so the two must change together.
const int kRequestsPerRound = 500;
const int kClients = 8;
const int kInProcessRequests = 200000;

// Sends count requests, each on a new connection; returns how many got the answer.
int runClient(int port, int count, const std::string& request, const std::string& answer) {
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    // A failed exchange and a wrong answer count alike as unanswered, and neither is tried again.
    if (exchangeWithReset(port, request) == answer) ++answered;
  }
  return answered;
}

// count requests from each of clients threads at once.
int runClients(int port, int clients, int count, const std::string& request,
               const std::string& answer) {
  // One slot per thread, sized before any thread starts: the vector never reallocates under a
  // running thread, and no two threads write the same element, so no lock is needed.
  std::vector<int> answered(clients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // The index is captured by value because the loop goes on changing c while the thread runs.
    // The other captures are references, which stay valid because every thread is joined before
    // the return.
    threads.emplace_back([&, c] { answered[c] = runClient(port, count, request, answer); });
  }
  int total = 0;
  for (int c = 0; c < clients; ++c) {
    // A slot is read only after its thread has been joined, which makes the write visible here.
    threads[c].join();
    total += answered[c];
  }
  return total;
}

const qvtest::Properties kHostProperties = {{"DebugLevel", "2"}};

// Bare loop and host take turns within each round, so a slow spell of the machine tends to touch
// both totals instead of one.
void BM_AgentCheckThroughHostVsBareLoop(benchmark::State& state) {
  MetricHost host(kHostProperties);
  BareLoop bare;
  if (!host.ready()) {
    state.SkipWithError("the test host did not start");
    return;
  }
  state.counters["time_wait_at_start"] = waitForTimeWaitsToExpire();
  double hostSeconds = 0, bareSeconds = 0;
  int answered = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      bareSeconds += seconds([&] {
        // The server thread starts and is joined inside the timed section, so the bare time
        // includes that cost once per round, spread over 500 requests.
        std::thread server = bare.serve(kRequestsPerRound, "1");
        answered += runClient(bare.port(), kRequestsPerRound, "agent_check", "1");
        server.join();
      });
      hostSeconds += seconds(
          [&] { answered += runClient(host.port(), kRequestsPerRound, "agent_check", "1"); });
    }
  }
  // 10 rounds of 500 give 5000 requests a side. The iteration count is left out, which holds only
  // while the benchmark is registered with Iterations(1).
  const double requests = static_cast<double>(kRounds) * kRequestsPerRound;
  state.counters["host_rps"] = requests / hostSeconds;
  state.counters["bare_rps"] = requests / bareSeconds;
  // Equal to host_rps / bare_rps, since both sides send the same number: 1 s bare against 2 s
  // through the host gives 0.5.
  state.counters["ratio"] = bareSeconds / hostSeconds;
  // Both sides add to the one answered count, so a full run reaches 2 * 5000 = 10000 and leaves 0
  // here.
  state.counters["unanswered"] = 2 * requests - answered;
  nameSummaryRow(state, "host_rps", "bare_rps");
}
BENCHMARK(BM_AgentCheckThroughHostVsBareLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AgentCheckEightClientsVsOne(benchmark::State& state) {
  MetricHost host(kHostProperties);
  if (!host.ready()) {
    state.SkipWithError("the test host did not start");
    return;
  }
  state.counters["time_wait_at_start"] = waitForTimeWaitsToExpire();
  double oneSeconds = 0, eightSeconds = 0;
  int answered = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // The single client also goes through runClients, so both figures carry the cost of starting
      // and joining threads.
      oneSeconds += seconds([&] {
        answered += runClients(host.port(), 1, kRequestsPerRound, "agent_check", "1");
      });
      eightSeconds += seconds([&] {
        answered += runClients(host.port(), kClients, kRequestsPerRound, "agent_check", "1");
      });
    }
  }
  const double requests = static_cast<double>(kRounds) * kRequestsPerRound;
  // Eight clients send 8 * 5000 = 40000 requests in all against 5000 from one. If these took 2 s
  // and 1 s, the rates would be 20000 and 5000 and the ratio 4.
  state.counters["eight_clients_rps"] = kClients * requests / eightSeconds;
  state.counters["one_client_rps"] = requests / oneSeconds;
  state.counters["ratio"] = (kClients * requests / eightSeconds) / (requests / oneSeconds);
  state.counters["unanswered"] = (kClients + 1) * requests - answered;
  nameSummaryRow(state, "eight_clients_rps", "one_client_rps");
}
BENCHMARK(BM_AgentCheckEightClientsVsOne)->Iterations(1)->Unit(benchmark::kMillisecond);

// The engine loaded in this process, as a hosting program loads it.
class Engine {
 public:
  // The order matters: the configuration file is written before initialize is given its path, and
  // the store fetched afterwards goes to both the data retriever and loadMetrics.
  Engine() {
    dir_.write("agent.xml", "<quorvanta_agentd_config><GeneralProperties>"
                            "<prop><key>ListenPort</key><value>8042</value></prop>"
                            "</GeneralProperties></quorvanta_agentd_config>\n");
    // BM_ExecuteFileSizeVsStat expects exactly this size, both as a number and as text, so change
    // all three together.
    dir_.write("data.txt", std::string(12345, 'x'));
    ConfiguratorObjAccess::getInstance()->initialize(dir_.file("agent.xml"));
    ConfigurationFileAccess* store =
        ConfiguratorObjAccess::getInstance()->getConfigurationFileAccess();
    WinApp::init();
    DataRetriever::setInstance(createDataRetriever(store));
    CmdProcessor::loadMetrics(store, nullptr);
  }
  std::string file() const { return dir_.file("data.txt"); }

 private:
  TempDir dir_;
};

// Its directory is removed at exit; the engine stays loaded until then.
Engine& engine() {
  // Built on the first call and shared by the later ones. The benchmarks call this before their
  // timed loops, so loading is not measured.
  static Engine loaded;
  return loaded;
}

// One processor and one answer string serve all the calls. The comparison with the expected text
// is timed too, and wrong is added to, not reset, so it accumulates over iterations.
double executeSeconds(const std::string& request, const std::string& expected, int& wrong) {
  CmdProcessor processor(StatsManager::getInstance());
  std::string answer;
  return seconds([&] {
    for (int i = 0; i < kInProcessRequests; ++i) {
      processor.execute(request, answer);
      if (answer != expected) ++wrong;
    }
  });
}

void BM_ExecuteAgentCheck(benchmark::State& state) {
  engine();
  int wrong = 0;
  double total = 0;
  for (auto _ : state) total += executeSeconds("agent_check", "1", wrong);
  // Here the iterations do count: 3 of 200000 make 600000 requests.
  state.counters["requests_per_s"] = kInProcessRequests * state.iterations() / total;
  state.counters["wrong"] = wrong;
  nameSummaryRow(state, "time");
}
BENCHMARK(BM_ExecuteAgentCheck)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExecuteFileSizeVsStat(benchmark::State& state) {
  const std::string path = engine().file();
  const std::string request = "filesystem_filesize(" + path + ")";
  int wrong = 0;
  double executeTotal = 0, statTotal = 0;
  for (auto _ : state) {
    statTotal += seconds([&] {
      struct stat status;
      for (int i = 0; i < kInProcessRequests; ++i) {
        // The result is checked on this side too, and st_size is read only when stat succeeded.
        if (::stat(path.c_str(), &status) != 0 || status.st_size != 12345) ++wrong;
      }
    });
    executeTotal += executeSeconds(request, "12345", wrong);
  }
  const double requests = static_cast<double>(kInProcessRequests) * state.iterations();
  state.counters["execute_per_s"] = requests / executeTotal;
  state.counters["stat_per_s"] = requests / statTotal;
  // Parse and dispatch cost against the system call's: (execute - stat) / stat.
  state.counters["overhead_x_stat"] = (executeTotal - statTotal) / statTotal;
  // The same two times as a rate ratio: with stat at 1 s and execute at 3 s, the overhead is 2 and
  // this is 1/3.
  state.counters["ratio"] = (requests / executeTotal) / (requests / statTotal);
  state.counters["wrong"] = wrong;
  nameSummaryRow(state, "execute_per_s", "stat_per_s");
}
BENCHMARK(BM_ExecuteFileSizeVsStat)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvanta

BENCHMARK_MAIN();
