// The port check and the web-page fetch against a bare server on loopback,
// each timed against the bare system calls doing the same exchange, call by
// call in the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/TempDir.h"
#include "BareLoop.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/PageMetrics.h"
#include "lib/win32/metrics/TcpMetrics.h"
#include "SummaryRow.h"
#include "timing.h"

namespace quorvanta {
namespace {

const int kRounds = 80;
// Two connections a pair: fewer in a round than the listener's backlog of
// 128, so that no connection waits for a dropped SYN to be sent again when
// the accepting thread falls behind.
const int kPairsPerRound = 50;
const char kPage[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 48\r\n\r\n"
    "<html><body>quorvanta benchmark page</body></html>";

// The process-wide configuration that outgoing connections read.
class Configuration {
 public:
  Configuration() {
    dir_.write("agent.xml",
               "<quorvanta_agentd_config><GeneralProperties>"
               "<prop><key>LocalSocketTimeoutMillisec</key><value>5000</value></prop>"
               "</GeneralProperties></quorvanta_agentd_config>\n");
    ConfiguratorObjAccess::getInstance()->initialize(dir_.file("agent.xml"));
  }
  ~Configuration() { ConfiguratorObjAccess::deleteInstance(); }

 private:
  TempDir dir_;
};

std::string answer(MetricItem& group, const std::string& function,
                   const std::vector<std::string>& args) {
  MetricCommand command;
  command.metric_ = group.getName();
  command.function_ = function;
  command.args_ = args;
  std::unique_ptr<ResultInfo> result(group.execute(command));
  return result->getValue();
}

// The middle of the round times: a round that a busy machine stalled does
// not move it.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Rounds of kPairsPerRound pairs of calls, the bare exchange and ours side
// by side so that both meet the same load, against the server
// answering the text; each call returns whether it got the whole answer.
// Reports both rates from the median round of each, their ratio and the
// failures.
void compare(benchmark::State& state, const std::string& serverAnswer, const char* oursName,
             const char* bareName, const std::function<bool(int port)>& bare,
             const std::function<bool(int port)>& ours) {
  Configuration configuration;
  BareLoop server;
  std::vector<double> oursSeconds, bareSeconds;
  int failed = 0;
  auto timed = [&](const std::function<bool(int)>& call) {
    return seconds([&] { failed += call(server.port()) ? 0 : 1; });
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      std::thread serving = server.serve(2 * kPairsPerRound, serverAnswer);
      double bareRound = 0, oursRound = 0;
      for (int i = 0; i < kPairsPerRound; ++i) {
        // Either goes first in turn: the first of a pair meets the server
        // still closing the connection before.
        if (i % 2 == 0) bareRound += timed(bare);
        oursRound += timed(ours);
        if (i % 2 == 1) bareRound += timed(bare);
      }
      serving.join();
      bareSeconds.push_back(bareRound);
      oursSeconds.push_back(oursRound);
    }
  }
  const double oursMedian = medianOf(oursSeconds);
  const double bareMedian = medianOf(bareSeconds);
  state.counters[oursName] = kPairsPerRound / oursMedian;
  state.counters[bareName] = kPairsPerRound / bareMedian;
  state.counters["ratio"] = bareMedian / oursMedian;
  state.counters["failed"] = failed;
  nameSummaryRow(state, oursName, bareName);
}

void BM_PortCheckVsBareConnect(benchmark::State& state) {
  TcpMetrics group;
  compare(
      state, "", "port_checks_per_s", "bare_connects_per_s",
      [](int port) {
        int fd = connectRaw(port);
        ::close(fd);
        return fd >= 0;
      },
      [&](int port) {
        return answer(group, "port", {"127.0.0.1", std::to_string(port)}) == "1";
      });
}
BENCHMARK(BM_PortCheckVsBareConnect)
    ->Name("network_tcp_port_check")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_WebpageGetVsBareClient(benchmark::State& state) {
  PageMetrics group;
  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  compare(
      state, kPage, "pages_per_s", "bare_pages_per_s",
      [&](int port) {
        // Reads until the server closes, as the page fetch does.
        char buffer[49152];
        int fd = connectRaw(port);
        size_t total = 0;
        bool closed = false;
        if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
          ssize_t n;
          while ((n = ::recv(fd, buffer + total, sizeof(buffer) - 1 - total, 0)) > 0) {
            total += static_cast<size_t>(n);
          }
          closed = n == 0;
        }
        ::close(fd);
        return closed && total == sizeof(kPage) - 1;
      },
      [&](int port) {
        return answer(group, "get", {"127.0.0.1", "index.html", std::to_string(port)}) == kPage;
      });
}
BENCHMARK(BM_WebpageGetVsBareClient)
    ->Name("webpage_get")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvanta

BENCHMARK_MAIN();
