// Soak test of the metric engine in its test host: mixed requests from
// concurrent clients on loopback, one per connection: a request of every
// group, "host_run" waiting and not waiting for its command, probes of
// loopback responders, log reads, performance counters on paths never asked
// before, unknown keys and malformed requests. Afterwards the host must still
// answer, its open descriptors, threads and resident memory must be back to
// their level after the warm-up, and it must have no child process left.
//
// Usage: metric_host_soak <directory of the built programs> [requests] [clients]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/LoopbackClient.h"
#include "../tests/LoopbackResponder.h"
#include "../tests/MetricHost.h"
#include "../tests/TempDir.h"
#include "SoakSupport.h"

namespace {

using quorvanta::LoopbackClient;
using quorvanta::testing::LoopbackResponder;
using qvsoak::printable;
using qvsoak::Tally;

// The order is shared with kKindNames, kWeights and Tally::count, which are indexed by these
// values; kKinds must stay last as their size.
enum Kind {
  kGroup,
  kExact,
  kRunWait,
  kRunNowait,
  kProbe,
  kLogRead,
  kNewCounterPath,
  kUnknownKey,
  kMalformed,
  kKinds
};

const char* const kKindNames[kKinds] = {
    "a request of every group", "requests with known answers", "host_run, wait",
    "host_run, nowait",         "probes of loopback servers",  "log reads",
    "perf_counter, new path",   "unknown key",                 "malformed"};

// Weights per 1000 requests.
const int kWeights[kKinds] = {250, 140, 60, 40, 120, 120, 80, 80, 110};

// Content-Length is 2 for the body "up". "webpage_get" must answer this whole text, header lines
// included.
const char kPage[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nup";

// Among the probes, an empty answer means that any answer but an empty one will do; in exact_ the
// answer is always compared.
struct Expected {
  std::string request;
  std::string answer;
};

// The constructor makes the files, the responders, the host and the request lists. After that the
// client threads only read the lists, and each request takes its own number from the atomic
// serial_.
class Soak {
 public:
  // Members are initialised in the order of their declaration, so the unused port is looked up
  // after the two responders are made. The host is started in the body, when the files it is asked
  // about exist.
  Soak(const std::string& programs, const quorvanta::TempDir& files)
      : files_(files),
        smtp_(LoopbackResponder::greeting("220 soak ready\r\n")),
        web_(LoopbackResponder::replying(kPage, "\r\n\r\n")),
        unusedPort_(std::to_string(qvtest::freeLoopbackPort())) {
    // 21 bytes: "hello world" and "line two" are 11 and 8, plus two newlines. exact_ expects this
    // size, and "llo" as the first match of "l[a-z]+", so a change of the text changes both
    // answers.
    files_.write("data.txt", "hello world\nline two\n");
    // The log has to exist from the start: appendLogLine() opens it without O_CREAT and writes
    // nothing when that fails.
    files_.write("app.log", "start\n");
    ::mkfifo(files_.file("fifo").c_str(), 0600);
    // The requests rest on these settings: "host_run" on the remote commands, "soak_param" on the
    // user parameter and "load1(avg1)" on the alias.
    host_.reset(new quorvanta::MetricHost(
        {{"EnableRemoteCommands", "1"},
         {"DebugLevel", "2"},
         {"LogFileSize", "1"},
         {"UserParameter", "soak_param,echo param"},
         {"Alias", "load1:system_load"}},
        {}, programs + "/quorvanta_metric_host"));
    buildRequests();
  }

  bool ready() const { return host_->ready(); }
  pid_t pid() { return host_->process().pid(); }
  std::string errors() { return host_->process().err(); }
  bool answers() const { return host_->request("agent_check") == "1"; }

  // Runs `requests` requests spread over `clients` threads.
  void run(long requests, int clients, unsigned seed, Tally& tally) {
    qvsoak::runMixed(requests, clients, seed, kWeights, kKinds, tally,
                     [this, &tally](int kind, std::mt19937& random) {
                       one(static_cast<Kind>(kind), random, tally);
                     });
  }

 private:
  void buildRequests() {
    const std::string data = files_.file("data.txt");
    const std::string smtp = std::to_string(smtp_.port());
    const std::string web = std::to_string(web_.port());
    // What these answer depends on the machine, so only an empty answer counts as a failure; a
    // reply that the key is not supported passes as well.
    groupRequests_ = {
        "agent_thread_count", "agent_tcp_sessions", "agent_config", "agent_capabilities",
        "agent_uptime", "cpu_utilization(all)", "cpu_switches", "load1(avg1)",
        "perf_counter(\\Memory\\Available Bytes)", "windows_perfmon(\\System\\System Up Time)",
        "host_information", "host_uptime", "host_local_time", "host_boottime", "host_name",
        "jmx_delegate(java.lang:type=Memory,HeapMemoryUsage)", "kernel",
        "network_listen(80)", "network_dns_availability(localhost)",
        "host_connected_users", "network_interface_incoming(lo)", "network_interface_total(lo)",
        "number_processes", "process_cpu(quorvanta_metric_host)",
        "process_memory(quorvanta_metric_host)", "swap_size", "swap_in",
        "filesystem_time(" + data + ")", "filesystem_file_md5sum(" + data + ")",
        "filesystem_checksum(" + data + ")", "filesystem_size(/)", "filesystem_inode(/)",
        "filesystem_filesystems", "filesystem_device_read(sda)", "memory_size(free)",
        "wmi_delegate(Win32_Processor)", "windows_service_status(NoSuchService)",
        "windows_process(quorvanta_metric_host,wkset)", "webpage_performance(127.0.0.1,," + web + ")"};
    // "cpu_utilization(all" lacks its closing parenthesis and must give QVR_ERROR, while
    // well-formed keys that the host does not serve give QVR_NOTSUPPORTED.
    exact_ = {{"agent_check", "1"},
              {"filesystem_filesize(" + data + ")", "21"},
              {"filesystem_file_exists(" + data + ")", "1"},
              {"filesystem_regexpression(" + data + ",l[a-z]+)", "llo"},
              {"delegate(a,b)", "a,b"},
              {"soak_param", "param"},
              {"cpu_utilization(all", "QVR_ERROR"},
              {"mqseries_queuemanager(QM1)", "QVR_NOTSUPPORTED"},
              {"apache_server_status(127.0.0.1)", "QVR_NOTSUPPORTED"}};
    // Nothing of this run listens on the unused port, so its check must answer "0". The
    // performance probe has no answer known beforehand and is listed with an empty one.
    probes_ = {{"network_tcp_port_check(127.0.0.1," + smtp + ")", "1"},
               {"network_tcp_port_check(127.0.0.1," + unusedPort_ + ")", "0"},
               {"network_tcp_service_check(smtp,127.0.0.1," + smtp + ")", "1"},
               {"network_performance_tcp_service(smtp,127.0.0.1," + smtp + ")", ""},
               {"webpage_get(127.0.0.1,," + web + ")", kPage}};
    const std::string log = files_.file("app.log");
    // Two of these paths are there to hold a reader up: no one here opens the fifo for writing,
    // and /dev/zero never ends and never has a newline. The host must answer for both, or the
    // client that asked would wait on.
    logReads_ = {"filesystem_logreader(" + log + ")", "filesystem_logreader(" + log + ",ERROR)",
                 "filesystem_logreader(" + log + ",line [0-9]+)",
                 "filesystem_logreader(" + files_.file("fifo") + ")",
                 "filesystem_logreader(/dev/zero)", "windows_eventvwr(Application)",
                 "windows_eventvwr(System,Type:Error)"};
  }

  std::string ask(const std::string& request) const { return host_->request(request); }

  // A mismatch is counted with its request, and the run goes on to the next one.
  void expect(Tally& tally, Kind kind, const std::string& request, const std::string& expected) {
    const std::string answer = ask(request);
    if (answer != expected) {
      tally.fail(std::string(kKindNames[kind]) + ": " + printable(request) + " answered \"" +
                 printable(answer) + "\"");
    }
  }

  // Every request that reaches the engine gets some answer.
  void expectAnswer(Tally& tally, Kind kind, const std::string& request) {
    if (ask(request).empty()) {
      tally.fail(std::string(kKindNames[kind]) + ": " + printable(request) + " got no answer");
    }
  }

  void appendLogLine(long serial) {
    const std::string line = (serial % 5 == 0 ? "ERROR line " : "INFO line ") +
                             std::to_string(serial) + "\n";
    // Several clients append at once. O_APPEND puts each write at the current end of the file, so
    // that none overwrites the line of another.
    int fd = ::open(files_.file("app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    (void)::write(fd, line.data(), line.size());
    ::close(fd);
  }

  void one(Kind kind, std::mt19937& random, Tally& tally) {
    // Taken for each request, whatever its kind, so that no two requests of the run share a number
    // even when they run at the same time.
    const long serial = serial_++;
    switch (kind) {
      case kGroup:
        expectAnswer(tally, kind, groupRequests_[random() % groupRequests_.size()]);
        break;
      case kExact: {
        const Expected& e = exact_[random() % exact_.size()];
        expect(tally, kind, e.request, e.answer);
        break;
      }
      case kRunWait:
        // The command echoes the number of its own request, so an answer that went to the wrong
        // client would show as a mismatch.
        expect(tally, kind, "host_run(echo " + std::to_string(serial) + ",wait)",
               std::to_string(serial));
        break;
      case kRunNowait:
        // The answer does not wait for the command, which may still be running when it arrives;
        // childrenLeft() waits for such commands before the samples.
        expect(tally, kind, "host_run(true,nowait)", "1");
        break;
      case kProbe: {
        const Expected& e = probes_[random() % probes_.size()];
        if (e.answer.empty()) {
          expectAnswer(tally, kind, e.request);
        } else {
          expect(tally, kind, e.request, e.answer);
        }
        break;
      }
      case kLogRead:
        // Half of the reads come right after a new line was written; the others may find nothing
        // new and must still be answered.
        if (random() % 2) appendLogLine(serial);
        expectAnswer(tally, kind, logReads_[random() % logReads_.size()]);
        break;
      case kNewCounterPath:
        // Each path is new, such as "\Process(soak42)\% Processor Time" for number 42, so whatever
        // the host keeps for each path grows with the run and shows in the memory compared at the
        // end.
        expectAnswer(tally, kind, "perf_counter(\\Process(soak" + std::to_string(serial) +
                                      ")\\% Processor Time)");
        break;
      case kUnknownKey:
        expect(tally, kind, "soak_unknown_" + std::to_string(serial), "QVR_NOTSUPPORTED");
        break;
      case kMalformed:
        malformed(random);
        break;
      case kKinds:
        break;
    }
  }

  // Any answer, or none: the host must go on.
  void malformed(std::mt19937& random) {
    // The answers are not looked at. A host that fell over these requests shows in the other kinds
    // and in answers() at the end.
    switch (random() % 4) {
      case 0: {
        std::string bytes(1 + random() % 300, '\0');
        for (char& c : bytes) c = static_cast<char>(random() % 256);
        ask(bytes);
        break;
      }
      case 1:
        // 4096 to 12287 bytes without a parenthesis or a newline.
        ask(std::string(4096 + random() % 8192, 'a'));  // longer than one read
        break;
      case 2: {
        // Uses the client directly because no request at all is to be sent; readToEnd() returns
        // when the host closes its side.
        LoopbackClient silent(host_->port());  // connects, sends nothing, closes
        silent.closeSending();
        silent.readToEnd();
        break;
      }
      default:
        // The two counts are drawn separately, so the parentheses seldom balance: 3 and 1 give
        // four opening and two closing ones.
        ask("host_run(" + std::string(random() % 64, '(') + ")" + std::string(random() % 64, ')'));
        break;
    }
  }

  // Held by reference, so the directory must outlive the Soak; main() declares it first.
  const quorvanta::TempDir& files_;
  LoopbackResponder smtp_;
  LoopbackResponder web_;
  const std::string unusedPort_;
  // Declared after the responders, so it is destroyed before them: the host ends while the servers
  // it probes still exist.
  std::unique_ptr<quorvanta::MetricHost> host_;
  std::vector<std::string> groupRequests_;
  std::vector<Expected> exact_;
  std::vector<Expected> probes_;
  std::vector<std::string> logReads_;
  std::atomic<long> serial_{1};
};

void printTally(const Tally& tally, double seconds) {
  long total = 0;
  for (int k = 0; k < kKinds; ++k) {
    std::printf("  %-28s %8ld\n", kKindNames[k], tally.count[k]);
    total += tally.count[k];
  }
  std::printf("  %ld requests in %.1f s (%.0f per second)\n", total, seconds, total / seconds);
}

// Children of a "nowait" command may still be ending: wait a little for them.
std::vector<std::string> childrenLeft(pid_t pid) {
  std::vector<std::string> children;
  // Looks again until no child is left or 10 seconds have passed. The list keeps what the last
  // look found, so an empty result means that all have ended.
  qvtest::waitUntil([&] { return (children = qvsoak::childrenOf(pid)).empty(); }, 10000);
  return children;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program directory> [requests] [clients]\n", argv[0]);
    return 2;
  }
  const long requests = argc > 2 ? std::atol(argv[2]) : 100000;
  const int clients = argc > 3 ? std::atoi(argv[3]) : 8;
  const long warmUp = requests / 20;

  quorvanta::TempDir files;
  // Declared before the Soak so that the directory outlives the host. The variable must be set
  // before the constructor of Soak starts the host.
  quorvanta::TempDir state;  // the event-log store
  ::setenv("QV_STATE_DIR", state.path().c_str(), 1);
  Soak soak(std::filesystem::absolute(argv[1]).string(), files);  // the host starts elsewhere
  if (!soak.ready() || !soak.answers()) {
    std::fprintf(stderr, "the test host does not answer\n%s", soak.errors().c_str());
    return 1;
  }

  Tally tally(kKinds);
  auto begin = std::chrono::steady_clock::now();
  soak.run(warmUp, clients, 1, tally);
  // Called only for its wait: a command still running from the warm-up would otherwise raise the
  // levels that the end is compared with.
  childrenLeft(soak.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  qvsoak::Sample warm = qvsoak::sample(soak.pid());
  soak.run(requests - warmUp, clients, 2, tally);
  // Taken before the last wait for children, so that wait does not lower the rate; the waits after
  // the warm-up are included.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The same steps as before the first sample, in the same order, so that both show the host at
  // rest. The list is kept this time, since a child left now is a failure.
  std::vector<std::string> children = childrenLeft(soak.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  qvsoak::Sample end = qvsoak::sample(soak.pid());
  // Comes after the sample, which this request must not disturb.
  bool answers = soak.answers();

  std::printf("metric host soak: %ld requests from %d clients\n", requests, clients);
  printTally(tally, seconds);
  std::printf("  threads:          %ld after warm-up, %ld at the end\n", warm.threads, end.threads);
  bool ok = tally.report();
  if (!answers) {
    std::printf("FAILED: the test host no longer answers\n%s", soak.errors().c_str());
    ok = false;
  }
  // The comparison comes first in the expression, so it runs and prints even after an earlier
  // failure.
  ok = qvsoak::backToWarmLevel(warm, end) && ok;
  // The count must be exactly the same: one thread fewer fails as well as one more.
  if (end.threads != warm.threads) {
    std::printf("FAILED: the number of threads changed\n");
    ok = false;
  }
  if (!children.empty()) {
    std::printf("FAILED: child processes left:");
    for (const std::string& child : children) std::printf(" %s", child.c_str());
    std::printf("\n");
    ok = false;
  }
  std::printf(ok ? "metric host soak passed\n" : "metric host soak failed\n");
  return ok ? 0 : 1;
}
