// Runs build/bin/quorvanta_metric_host as a real process for end-to-end tests
// of the metric engine: on a temporary configuration, listening on a free
// loopback port, one request per connection.
//
//   MetricHost host({{"Alias", "ok:agent_check"}});
//   ASSERT_TRUE(host.ready());
//   EXPECT_EQ("1", host.request("ok"));
#ifndef QUORVANTA_TESTS_METRICHOST_H_
#define QUORVANTA_TESTS_METRICHOST_H_

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "ManagerProcess.h"
#include "TempDir.h"

namespace quorvanta {

inline std::string metricHostProgram() { return qvtest::binDir() + "/quorvanta_metric_host"; }

// The host's configuration: the properties given, then for each of ListenIP,
// ListenPort, LogFile, DebugLevel and LocalSocketTimeoutMillisec that they do
// not set: 127.0.0.1, 0 (a free port), host.log in the directory, 5, 5000.
inline void writeMetricHostConfig(const std::string& path, const std::string& dir,
                                  qvtest::Properties properties) {
  const qvtest::Properties defaults = {{"ListenIP", "127.0.0.1"},
                                       {"ListenPort", "0"},
                                       {"LogFile", dir + "/host.log"},
                                       {"DebugLevel", "5"},
                                       {"LocalSocketTimeoutMillisec", "5000"}};
  for (const auto& fallback : defaults) {
    bool set = false;
    for (const auto& given : properties) set = set || given.first == fallback.first;
    if (!set) properties.push_back(fallback);
  }
  qvtest::writeConfig(path, properties);
}

// The host listening; stopped with SIGKILL at the end of the scope unless
// stopped before. program may name a copy of the host.
class MetricHost {
 public:
  explicit MetricHost(const qvtest::Properties& properties = {},
                      const std::vector<std::string>& extraArguments = {},
                      const std::string& program = metricHostProgram()) {
    writeMetricHostConfig(config(), dir_.path(), properties);
    std::vector<std::string> argv = {program, "-c", config()};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    process_.reset(new qvtest::ChildProcess(argv, {}, dir_.path()));
    qvtest::waitUntil([this] { return readPort() || process_->wait(0) != -1; });
  }

  // True once the host has printed "READY <port>".
  bool ready() const { return port_ > 0; }
  int port() const { return port_; }

  // Sends the request on a new connection and returns the whole answer.
  std::string request(const std::string& text) const {
    LoopbackClient client(port_);
    return client.exchange(text);
  }

  // SIGTERM; the exit code (-1 when it did not end in time).
  int stop() {
    ::kill(process_->pid(), SIGTERM);
    return process_->wait();
  }

  const TempDir& dir() const { return dir_; }
  std::string config() const { return dir_.file("host.xml"); }
  std::string log() const { return dir_.read("host.log"); }
  qvtest::ChildProcess& process() { return *process_; }

 private:
  bool readPort() {
    const std::string out = process_->out();
    const std::string::size_type lineEnd = out.find('\n');
    if (out.compare(0, 6, "READY ") != 0 || lineEnd == std::string::npos) return false;
    port_ = std::stoi(out.substr(6, lineEnd - 6));
    return port_ > 0;
  }

  TempDir dir_;
  std::unique_ptr<qvtest::ChildProcess> process_;
  int port_ = 0;
};

// Runs the host with -r for each request: its exit code and standard output.
inline qvtest::RunResult runMetricHostRequests(const qvtest::Properties& properties,
                                               const std::vector<std::string>& requests) {
  TempDir dir;
  writeMetricHostConfig(dir.file("host.xml"), dir.path(), properties);
  std::vector<std::string> argv = {metricHostProgram(), "-c", dir.file("host.xml")};
  for (const std::string& request : requests) {
    argv.push_back("-r");
    argv.push_back(request);
  }
  return qvtest::runToEnd(argv, {}, dir.path());
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_METRICHOST_H_
