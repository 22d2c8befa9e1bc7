// The management channel under load: "get_configuration" on a new loopback
// connection per request, served by the listener's unit of work, against a
// bare accept/read/write/close loop that answers the same bytes; and the
// resident memory over 100,000 requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "../tests/LoopbackClient.h"
#include "BareLoop.h"
#include "ListenerChannel.h"
#include "SummaryRow.h"
#include "timing.h"

namespace quorvanta {
namespace {

const int kRounds = 10;
const int kRequestsPerRound = 800;
const int kRssRequests = 100000;

// A configuration of a realistic size: forty properties and a few list entries.
std::string configurationText() {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" ?>\n<quorvanta_agentd_config>\n    <GeneralProperties>\n";
  for (int i = 0; i < 40; ++i) {
    xml << "        <prop>\n            <key>Property" << i << "</key>\n"
        << "            <value>value of property " << i << " with some text</value>\n"
        << "        </prop>\n";
  }
  xml << "    </GeneralProperties>\n    <Aliases>\n";
  for (int i = 0; i < 5; ++i)
    xml << "        <prop>\n            <key>Alias</key>\n            <value>alias" << i
        << ":cpu_utilization</value>\n        </prop>\n";
  xml << "    </Aliases>\n    <UserParameters>\n";
  for (int i = 0; i < 5; ++i)
    xml << "        <prop>\n            <key>UserParameter</key>\n            <value>user" << i
        << ",echo " << i << "</value>\n        </prop>\n";
  xml << "    </UserParameters>\n</quorvanta_agentd_config>\n";
  return xml.str();
}

long residentKilobytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The listener over a configuration of a realistic size.
class Channel : public ListenerChannel {
 public:
  Channel() : ListenerChannel(configurationText()) {}
};

const std::string& request() {
  static const std::string bytes = frame(0, "get_configuration");
  return bytes;
}

// Runs count requests against the port; returns how many got a full answer.
int runClients(int port, int count, size_t answerSize) {
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    LoopbackClient client(port);
    if (client.exchange(request()).size() == answerSize) ++answered;
  }
  return answered;
}

std::string firstAnswer(Channel& channel) {
  std::thread server = channel.serve(1);
  LoopbackClient client(channel.port());
  std::string answer = client.exchange(request());
  server.join();
  return answer;
}

void BM_GetConfigurationVsBareLoop(benchmark::State& state) {
  Channel channel;
  BareLoop bare;
  const std::string answer = firstAnswer(channel);
  double channelSeconds = 0, bareSeconds = 0;
  int channelAnswered = 0, bareAnswered = 0;
  for (auto _ : state) {
    // Alternating rounds, so that both sides see the same machine load.
    for (int round = 0; round < kRounds; ++round) {
      bareSeconds += seconds([&] {
        std::thread server = bare.serve(kRequestsPerRound, answer);
        bareAnswered += runClients(bare.port(), kRequestsPerRound, answer.size());
        server.join();
      });
      channelSeconds += seconds([&] {
        std::thread server = channel.serve(kRequestsPerRound);
        channelAnswered += runClients(channel.port(), kRequestsPerRound, answer.size());
        server.join();
      });
    }
  }
  const double requests = static_cast<double>(kRounds) * kRequestsPerRound;
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
  state.counters["listener_rps"] = requests / channelSeconds;
  state.counters["bare_rps"] = requests / bareSeconds;
  state.counters["ratio"] = bareSeconds / channelSeconds;
  state.counters["unanswered"] = 2 * requests - channelAnswered - bareAnswered;
  nameSummaryRow(state, "listener_rps", "bare_rps");
}
BENCHMARK(BM_GetConfigurationVsBareLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResidentMemoryOver100kRequests(benchmark::State& state) {
  Channel channel;
  const std::string answer = firstAnswer(channel);
  {  // warm-up, so that the first allocations of every path are made
    std::thread server = channel.serve(1000);
    runClients(channel.port(), 1000, answer.size());
    server.join();
  }
  const long before = residentKilobytes();
  int answered = 0;
  for (auto _ : state) {
    std::thread server = channel.serve(kRssRequests);
    answered = runClients(channel.port(), kRssRequests, answer.size());
    server.join();
  }
  state.counters["requests"] = kRssRequests;
  state.counters["unanswered"] = kRssRequests - answered;
  state.counters["rss_before_kb"] = static_cast<double>(before);
  const long after = residentKilobytes();
  state.counters["rss_after_kb"] = static_cast<double>(after);
  state.counters["ratio"] = static_cast<double>(after) / static_cast<double>(before);
  nameSummaryRow(state, "rss_after_kb", "rss_before_kb");
}
BENCHMARK(BM_ResidentMemoryOver100kRequests)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvanta

BENCHMARK_MAIN();
