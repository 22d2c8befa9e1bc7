// What the peer rule costs a listed server on another host: its requests
// (from a network namespace of the bench's own, joined by a veth pair)
// against the same requests of root on this host, one by one in alternating
// rounds, on a host with no other sockets and with 50,000 idle ones. For
// the manager's listener and for the test host. Needs root.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/LoopbackClient.h"
#include "../tests/MetricHost.h"
#include "../tests/PeerChannels.h"
#include "../tests/PrivateNetwork.h"
#include "ListenerChannel.h"
#include "SummaryRow.h"
#include "timing.h"

namespace quorvanta {
namespace {

const int kRounds = 20;
const int kRequestsPerRound = 25;
const int kIdleConnections = 25000;  // two sockets each

// Idle loopback connections, both ends held by child processes of their
// own (a process may hold fewer descriptors than that).
class IdleSockets {
 public:
  explicit IdleSockets(int connections) {
    for (int k = 0; k < kHolders; ++k) {
      int channel[2];
      if (::pipe(channel) != 0) return;
      const pid_t holder = ::fork();
      if (holder == 0) {
        ::close(channel[0]);
        const int made = holdConnections(k, connections / kHolders);
        ::_exit(::write(channel[1], &made, sizeof(made)) == sizeof(made) && ::pause() ? 0 : 1);
      }
      ::close(channel[1]);
      int made = 0;
      if (holder > 0) {
        holders_.push_back(holder);
        if (::read(channel[0], &made, sizeof(made)) == sizeof(made)) count_ += 2 * made;
      }
      ::close(channel[0]);
    }
  }
  ~IdleSockets() {
    for (pid_t holder : holders_) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
  }
  size_t count() const { return count_; }

 private:
  static const int kHolders = 4;

  // In the holder: count connections to a listener of its own, from
  // sources spread over 127.0.0.0/8 so that ports never run out; how many
  // were made.
  static int holdConnections(int holder, int count) {
    int port = 0;
    const int listener = listenRaw(4096, &port);
    int made = 0;
    while (listener >= 0 && made < count) {
      const std::string source = "127." + std::to_string(2 + holder) + "." +
                                 std::to_string(made / 250) + "." + std::to_string(1 + made % 250);
      const int client = qvtest::connectBetween(source, "127.0.0.1", port);
      if (client < 0 || ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) < 0) break;
      ++made;
    }
    return made;
  }

  std::vector<pid_t> holders_;
  size_t count_ = 0;
};

// One request on a new connection and its whole answer; the seconds it took,
// or a negative number when the answer did not come.
double timedRequest(const std::string& to, int port, const std::string& request) {
  std::string answer;
  const double taken =
      seconds([&] { answer = qvtest::exchangeBetween("", to, port, request, true); });
  return answer.empty() ? -1 : taken;
}

double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The program under measure: where it listens, and how it is told to serve
// count connections (the manager's listener serves one per unit of work).
struct Served {
  int port;
  std::string request;
  std::function<std::thread(int count)> serve;
};

// Rounds of the local root client and the server's, side by side.
void compareLocalAndRemote(const RemoteHost& server, const Served& served,
                           std::vector<double>* local, std::vector<double>* remote, int* failed) {
  for (int round = 0; round < kRounds; ++round) {
    std::thread serving = served.serve(2 * kRequestsPerRound);
    for (int i = 0; i < kRequestsPerRound; ++i) {
      const double taken = timedRequest("127.0.0.1", served.port, served.request);
      if (taken < 0)
        ++*failed;
      else
        local->push_back(taken);
    }
    server.run([&] {
      for (int i = 0; i < kRequestsPerRound; ++i) {
        const double taken = timedRequest(RemoteHost::kNearAddress, served.port, served.request);
        if (taken < 0)
          ++*failed;
        else
          remote->push_back(taken);
      }
    });
    serving.join();
  }
}

// The manager's listener in this process, listing the server.
class ManagerChannel {
 public:
  ManagerChannel()
      : channel_(
            "<?xml version=\"1.0\" ?><quorvanta_agentd_config><GeneralProperties>"
            "<prop><key>Server</key><value>" +
                std::string(RemoteHost::kAddress) +
                "</value></prop></GeneralProperties></quorvanta_agentd_config>\n",
            "0.0.0.0") {}

  Served served() {
    return Served{channel_.port(), "get_configuration\n",
                  [this](int count) { return channel_.serve(count); }};
  }

 private:
  ListenerChannel channel_;
};

// The test host, a process of its own in the bench's network, listing the
// server; it serves with threads of its own.
class HostProcess {
 public:
  HostProcess()
      : host_(qvtest::Properties{
            {"ListenIP", "0.0.0.0"}, {"Server", RemoteHost::kAddress}, {"DebugLevel", "2"}}) {}

  bool ready() const { return host_.ready(); }
  Served served() {
    return Served{host_.port(), "agent_check\n", [](int) { return std::thread([] {}); }};
  }

 private:
  MetricHost host_;
};

enum Program { kManager, kTestHost };

void BM_ListedRemotePeerVsLocalRoot(benchmark::State& state) {
  const Program program = static_cast<Program>(state.range(0));
  const bool loaded = state.range(1) != 0;
  if (::geteuid() != 0) {
    state.SkipWithError("needs root for network namespaces");
    return;
  }
  std::vector<double> local, remote;
  int failed = 0;
  size_t idle = 0;
  std::string problem;
  for (auto _ : state) {
    const bool made = runInPrivateNetwork({}, [&] {
      RemoteHost server;
      if (!server.ready()) {
        problem = "no veth pair";
        return;
      }
      std::unique_ptr<IdleSockets> sockets(loaded ? new IdleSockets(kIdleConnections) : nullptr);
      idle = sockets ? sockets->count() : 0;
      if (program == kManager) {
        ManagerChannel channel;
        compareLocalAndRemote(server, channel.served(), &local, &remote, &failed);
      } else {
        HostProcess host;
        if (!host.ready()) {
          problem = "the test host did not start";
          return;
        }
        compareLocalAndRemote(server, host.served(), &local, &remote, &failed);
      }
    });
    if (!made) problem = "no network namespace";
  }
  if (!problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  const double localMillis = 1000 * medianOf(local);
  const double remoteMillis = 1000 * medianOf(remote);
  state.counters["local_ms"] = localMillis;
  state.counters["remote_ms"] = remoteMillis;
  state.counters["extra_ms"] = remoteMillis - localMillis;
  state.counters["ratio"] = localMillis > 0 ? remoteMillis / localMillis : 0;
  state.counters["idle_sockets"] = static_cast<double>(idle);
  state.counters["failed"] = failed;
  nameSummaryRow(state, "remote_ms", "local_ms");
}
BENCHMARK(BM_ListedRemotePeerVsLocalRoot)
    ->ArgNames({"on_test_host", "with_50k_idle_sockets"})
    ->Args({kManager, 0})
    ->Args({kManager, 1})
    ->Args({kTestHost, 0})
    ->Args({kTestHost, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvanta

BENCHMARK_MAIN();
