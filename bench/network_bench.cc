// The port check and the web-page fetch against a bare server on loopback,
// each timed against the bare system calls doing the same exchange, in
// alternating rounds of the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/TempDir.h"
#include "BareLoop.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/PageMetrics.h"
#include "lib/win32/metrics/TcpMetrics.h"
#include "timing.h"

namespace quorvanta {
namespace {

const int kRounds = 40;
// Fewer than the listener's backlog of 128, so that no connection waits for
// a dropped SYN to be sent again when the accepting thread falls behind.
const int kPortChecksPerRound = 100;
const int kFetchesPerRound = 100;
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

// A blocking connection to 127.0.0.1:port; -1 on failure.
int connectBare(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string answer(MetricItem& group, const std::string& function,
                   const std::vector<std::string>& args) {
  MetricCommand command;
  command.metric_ = group.getName();
  command.function_ = function;
  command.args_ = args;
  std::unique_ptr<ResultInfo> result(group.execute(command));
  return result->getValue();
}

void BM_NetworkTcpPortCheckVsBareConnect(benchmark::State& state) {
  Configuration configuration;
  BareLoop listener;
  TcpMetrics group;
  const std::vector<std::string> args = {"127.0.0.1", std::to_string(listener.port())};
  double oursSeconds = 0, bareSeconds = 0;
  int failed = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      bareSeconds += seconds([&] {
        std::thread server = listener.serve(kPortChecksPerRound, "");
        for (int i = 0; i < kPortChecksPerRound; ++i) {
          int fd = connectBare(listener.port());
          if (fd < 0) ++failed;
          ::close(fd);
        }
        server.join();
      });
      oursSeconds += seconds([&] {
        std::thread server = listener.serve(kPortChecksPerRound, "");
        for (int i = 0; i < kPortChecksPerRound; ++i) {
          if (answer(group, "port", args) != "1") ++failed;
        }
        server.join();
      });
    }
  }
  const double checks = static_cast<double>(kRounds) * kPortChecksPerRound;
  state.counters["port_checks_per_s"] = checks / oursSeconds;
  state.counters["bare_connects_per_s"] = checks / bareSeconds;
  state.counters["ratio"] = bareSeconds / oursSeconds;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_NetworkTcpPortCheckVsBareConnect)
    ->Name("network_tcp_port_check")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_WebpageGetVsBareClient(benchmark::State& state) {
  Configuration configuration;
  BareLoop server;
  PageMetrics group;
  const std::vector<std::string> args = {"127.0.0.1", "index.html", std::to_string(server.port())};
  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  double oursSeconds = 0, bareSeconds = 0;
  int failed = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      bareSeconds += seconds([&] {
        std::thread serving = server.serve(kFetchesPerRound, kPage);
        char buffer[49152];
        for (int i = 0; i < kFetchesPerRound; ++i) {
          int fd = connectBare(server.port());
          ssize_t n = -1;
          if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
            n = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
          }
          if (n != static_cast<ssize_t>(sizeof(kPage) - 1)) ++failed;
          ::close(fd);
        }
        serving.join();
      });
      oursSeconds += seconds([&] {
        std::thread serving = server.serve(kFetchesPerRound, kPage);
        for (int i = 0; i < kFetchesPerRound; ++i) {
          if (answer(group, "get", args) != kPage) ++failed;
        }
        serving.join();
      });
    }
  }
  const double fetches = static_cast<double>(kRounds) * kFetchesPerRound;
  state.counters["pages_per_s"] = fetches / oursSeconds;
  state.counters["bare_pages_per_s"] = fetches / bareSeconds;
  state.counters["ratio"] = bareSeconds / oursSeconds;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_WebpageGetVsBareClient)
    ->Name("webpage_get")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvanta

BENCHMARK_MAIN();
