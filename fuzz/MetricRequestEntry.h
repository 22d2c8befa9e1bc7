// The road of one metric request: CmdProcessor::execute on the input, with
// every built-in group loaded, remote commands off and the network isolated
// (IsolatedNetwork.h). The engine runs in a scratch directory holding a
// regular file, a request file, a directory, a FIFO and links to character
// devices; file names in the input are confined to that directory before the
// request is made (confinePaths). Every request must be counted exactly once,
// and an answer with a value must have been counted as successful.
// A program that uses this entry includes NoCommands.h.
#ifndef QUORVANTA_FUZZ_METRICREQUESTENTRY_H_
#define QUORVANTA_FUZZ_METRICREQUESTENTRY_H_

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "../tests/tools/MetricHostRequests.h"
#include "FuzzSupport.h"
#include "IsolatedNetwork.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/DataRetriever.h"
#include "lib/Exception.h"
#include "lib/StatsManager.h"
#include "lib/win32/WinApp.h"
#include "platform/Clocks.h"
#include "platform/PerfCounters.h"

namespace qvfuzz {

// The request with every file name it may hold kept below root: ".." loses
// its second dot to "_", and a '/' or '\' that starts a name gets root in
// front. A name starts where the separator follows anything but a letter,
// a digit, one of "._-:~" or another separator, counting only the bytes the
// parser keeps. Relative names resolve in root, the harness's directory.
inline std::string confinePaths(const std::string& request, const std::string& root) {
  auto dropped = [](unsigned char c) { return c < 30 || c > 126; };
  auto continuesName = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string("._-:~/\\").find(c) != std::string::npos;
  };
  std::string confined;
  char previous = ' ';
  for (char c : request) {
    if (!dropped(static_cast<unsigned char>(c))) {
      if (c == '.' && previous == '.') c = '_';
      if ((c == '/' || c == '\\') && !continuesName(previous)) confined += root;
      previous = c;
    }
    confined += c;
  }
  return confined;
}

// The loaded engine, made on first use and kept for the process.
class MetricEngine {
 public:
  static MetricEngine& instance() {
    static MetricEngine* engine = new MetricEngine();
    return *engine;
  }

  const std::string& root() const { return root_; }
  quorvanta::CmdProcessor& processor() { return processor_; }

 private:
  MetricEngine() : root_(scratch().path()), processor_(quorvanta::StatsManager::getInstance()) {
    check(isolateNetwork(), "a network namespace of its own (run as root)");
    makeFixture();
    const std::string config = root_ + "/agent.xml";
    writeConfiguration(config);
    check(::chdir(root_.c_str()) == 0, "the scratch directory is the current one");

    quorvanta::ConfiguratorObjAccess::getInstance()->initialize(config);
    quorvanta::ConfigurationFileAccess* store =
        quorvanta::ConfiguratorObjAccess::getInstance()->getConfigurationFileAccess();
    check(store != nullptr && store->isLoaded(), "the configuration loads");
    quorvanta::WinApp::init();
    quorvanta::DataRetriever::setInstance(quorvanta::createDataRetriever(store));
    // Rate counters take their second sample at once: the wait moves the
    // clock on instead of sleeping. Everything else sees time pass as usual.
    quorvanta::platform::setMonotonicClockForTesting([this] {
      const auto real = std::chrono::steady_clock::now().time_since_epoch();
      return std::chrono::duration_cast<std::chrono::microseconds>(real).count() +
             sleptMicros_.load();
    });
    quorvanta::platform::setCounterSleep(
        [this](uint32_t millis) { sleptMicros_ += int64_t{millis} * 1000; });
    quorvanta::StatsManager::getInstance()->init(*store);
    quorvanta::CmdProcessor::loadMetrics(store, &delegate_);
  }

  void makeFixture() {
    writeFile(root_ + "/data.txt", "first line\n\n  second line\nthird line without end");
    writeFile(root_ + "/requests.txt", "agent_check\ncpu_utilization(all)\n");
    ::mkdir((root_ + "/dir").c_str(), 0700);
    ::mkdir((root_ + "/dev").c_str(), 0700);
    check(::mkfifo((root_ + "/fifo").c_str(), 0600) == 0, "a FIFO in the scratch directory");
    for (const char* device : {"zero", "null", "urandom"}) {
      check(::symlink((std::string("/dev/") + device).c_str(), (root_ + "/dev/" + device).c_str()) == 0,
            "a link to a device");
    }
  }

  void writeConfiguration(const std::string& path) {
    const char* const properties[][2] = {
        {"EnableRemoteCommands", "0"},
        {"ListenIP", "127.0.0.1"},
        {"ListenPort", "7"},  // nothing listens in the isolated network
        {"TempFileLocation", "tmp"},
        {"SocketTimeoutMillisec", "200"},
        {"LocalSocketTimeoutMillisec", "200"},
        {"PerfCounter", "own_cpu,\\Processor(_Total)\\% Processor Time,5"},
        {"Alias", "load1:system_load"},
        {"Alias", "loop:pool"},
        {"Alias", "pool:loop"},
        {"Alias", "md5:filesystem_file_md5sum"}};
    std::string text = "<?xml version=\"1.0\" ?>\n<quorvanta_agentd_config><GeneralProperties>\n";
    for (const auto& property : properties) {
      text += std::string("<prop><key>") + property[0] + "</key><value>" + property[1] +
              "</value></prop>\n";
    }
    writeFile(path, text + "</GeneralProperties></quorvanta_agentd_config>\n");
  }

  const std::string root_;
  std::atomic<int64_t> sleptMicros_{0};
  quorvanta::JoiningDelegate delegate_;  // the test host's
  quorvanta::CmdProcessor processor_;
};

// True when the request parses to the agent's count of successful requests
// (which does not count itself); the parse is counted apart.
inline bool readsSuccessfulCount(const std::string& request) {
  static quorvanta::StatsManager* uncounted = new quorvanta::StatsManager();
  quorvanta::CmdProcessor parser(uncounted);
  quorvanta::MetricCommand command;
  try {
    parser.parseCommand(request, command);
  } catch (const quorvanta::Exception&) {
    return false;
  }
  return command.metric_ == "agent" && command.function_ == "successful_attributes";
}

inline int64_t countedRequests(const quorvanta::RequestStatistics& s) {
  return s.invalidAttributes + s.failedAttributes + s.successfulAttributes;
}

inline int fuzzMetricRequest(const uint8_t* data, size_t size) {
  MetricEngine& engine = MetricEngine::instance();
  LoggingEverything logging;
  const std::string request = confinePaths(asText(data, size), engine.root());
  quorvanta::StatsManager* stats = quorvanta::StatsManager::getInstance();

  const quorvanta::RequestStatistics before = stats->getStatistics();
  std::string answer;
  engine.processor().execute(request, answer);
  const quorvanta::RequestStatistics after = stats->getStatistics();

  const int64_t counted = countedRequests(after) - countedRequests(before);
  const int64_t successful = after.successfulAttributes - before.successfulAttributes;
  if (readsSuccessfulCount(request)) {
    check(counted <= 1 && successful == 0, "reading the successful count does not count itself");
    return 0;
  }
  check(counted == 1, "every request is counted once");
  if (answer != "QVR_NOTSUPPORTED" && answer != "QVR_ERROR") {
    check(successful == 1, "an answer with a value counts as successful");
  }
  return 0;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_METRICREQUESTENTRY_H_
