// The group "agent" in process: its function table over a loaded
// configuration, real loopback connections and the process's own figures.
#include "lib/AgentMetrics.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MetricHost.h"
#include "MetricTestSupport.h"
#include "SocketTestSupport.h"
#include "lib/CmdProcessor.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/DataRetriever.h"
#include "lib/ServiceStartTime.h"
#include "lib/StatsManager.h"
#include "lib/XmlText.h"
#include "lib/win32/WindowsDataRetriever.h"

namespace quorvanta {
namespace {

using testing::ScopedConfiguration;

// The process-wide retriever, installed once (it is never cleared).
void installRetriever() {
  // A function-local static is initialised on the first call only, so SetUp can call this before
  // each test and setInstance still runs once per process.
  static WindowsDataRetriever* retriever = [] {
    WindowsDataRetriever* made = new WindowsDataRetriever("windows", "64", nullptr);
    DataRetriever::setInstance(made);
    return made;
  }();
  (void)retriever;
}

// A listener on 127.0.0.1 with the connections a test opens to it.
class Listener {
 public:
  // listenRaw is called in the body, after the member initialisers. In an initialiser for fd_ it
  // would run before the one for port_, which would then put the port back to 0.
  Listener() { fd_ = listenRaw(16, &port_); }
  ~Listener() {
    for (int fd : open_) close(fd);
    close(fd_);
  }

  int port() const { return port_; }

  // A client connected to the listener, and the accepted end.
  void connectOne() {
    // Keeping both descriptors holds the connection established until the destructor. The accepted
    // end has the listener's port as its local port, the client end has it as its remote port.
    open_.push_back(testing::connectRaw(port_));
    open_.push_back(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

  // A connection whose accepted end closes first, so that end waits in
  // TIME_WAIT on the listener's port.
  void connectAndCloseFromHere() {
    int client = testing::connectRaw(port_);
    int accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The end that closes first is the one TCP leaves in TIME_WAIT. Were the client to close
    // first, the waiting end would have the client's own port as its local port.
    close(accepted);
    char byte;
    // Blocks until the accepted end's close has arrived, so the client surely closes second and
    // the two closes cannot cross.
    recv(client, &byte, 1, 0);  // the end of the stream
    close(client);
  }

 private:
  int fd_;
  int port_ = 0;
  std::vector<int> open_;
};

class AgentMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { installRetriever(); }

  // Calls the group directly, without the request processor. The function is what follows "agent_"
  // in a request; an empty one stands for the form with an argument only, so ask("",
  // {"accepted_requests"}) matches agent(accepted_requests).
  std::string ask(const std::string& function, const std::vector<std::string>& args = {}) {
    return answer(group_, function, args);
  }

  AgentMetrics group_;
};

// A plain TEST, because the fixture's SetUp would install the retriever. Once installed it stays,
// so this can check something only while no fixture test has run in the process; otherwise it
// skips. Even "check", whose answer is fixed, fails without a retriever.
TEST(AgentMetricsWithoutRetrieverTest, EveryFunctionNeedsTheRetriever) {
  try {
    DataRetriever::getInstance();
    GTEST_SKIP() << "a retriever is installed in this process already";
  } catch (const ProcessingException&) {
  }
  AgentMetrics group;
  expectFailure<ProcessingException>(group, "check", {}, "Defect:DataRetriever is not initialized.");
}

TEST_F(AgentMetricsTest, FixedAnswersAndConfiguredSettings) {
  ScopedConfiguration none("<prop><key>StartAgents</key><value></value></prop>");
  EXPECT_EQ("1", ask("check"));
  EXPECT_EQ("4.0.51", ask("current_version"));
  EXPECT_EQ("42633", ask("buildtag"));
  EXPECT_EQ("15", ask("thread_count"));  // empty: the default
  EXPECT_EQ("0", ask("store_and_fwd"));

  // store_and_fwd is the inverse of AgentImmediateMode: 0 gives 1, and a value other than 0, such
  // as 5, gives 0.
  struct Case {
    const char* key;
    const char* value;
    const char* function;
    const char* answer;
  } cases[] = {
      {"StartAgents", "7", "thread_count", "7"},
      {"AgentImmediateMode", "0", "store_and_fwd", "1"},
      {"AgentImmediateMode", "1", "store_and_fwd", "0"},
      {"AgentImmediateMode", "5", "store_and_fwd", "0"},
  };
  for (const Case& c : cases) {
    ScopedConfiguration configured(ScopedConfiguration::entry(c.key, c.value));
    EXPECT_EQ(c.answer, ask(c.function)) << c.key << "=" << c.value;
  }
}

TEST_F(AgentMetricsTest, ConfigurationMissing) {
  ConfiguratorObjAccess::deleteInstance();
  EXPECT_EQ("1", ask("check"));
  // Each function gets an argument it would accept with a configuration loaded, so the failure
  // comes from the missing configuration and not from an argument check.
  const std::map<std::string, std::string> argumentOf = {
      {"thread_count", ""}, {"store_and_fwd", ""}, {"config", "ListenPort"},
      {"tcp_sessions", "established"}};
  for (const auto& function : argumentOf) {
    try {
      ask(function.first, {function.second});
      ADD_FAILURE() << function.first << " answered";
    } catch (const Exception& e) {
      EXPECT_EQ("Cannot access ConfigurationFileAccess or xml is poorly formed.", e.getMessage())
          << function.first;
    }
  }
}

TEST_F(AgentMetricsTest, ConfigValuesLeaveWithPasswordsMasked) {
  // A password key has its whole value masked. In the delegate parameters only the text from
  // "-password=" to the next blank is replaced, and the options around it stay readable.
  ScopedConfiguration configured(
      ScopedConfiguration::entry("ListenPort", "8042") +
      ScopedConfiguration::entry("ProxyPassword", "s3cret") +
      ScopedConfiguration::entry("WmiDelegateParameters", "-user admin -password=s3cret -x 1") +
      ScopedConfiguration::entry("Empty", ""));
  EXPECT_EQ("8042", ask("config", {"ListenPort"}));
  EXPECT_EQ("****", ask("config", {"ProxyPassword"}));
  EXPECT_EQ("-user admin -password=**** -x 1", ask("config", {"WmiDelegateParameters"}));
  // An empty value, an absent key and a key in the wrong case all fail alike: an empty setting
  // counts as not found, and keys are case-sensitive.
  for (const char* key : {"Empty", "NoSuchKey", "listenport"}) {
    expectFailure<ProcessingException>(group_, "config", {key},
                                       "Unable to find configuration value for given key");
  }
  expectFailure<InvalidArgException>(group_, "config", {}, "Argument missing.");
}

TEST_F(AgentMetricsTest, TcpSessionsOnTheAgentsPorts) {
  Listener agent;   // stands for the agent's own listener
  Listener server;  // stands for the monitoring server
  Listener other;
  ScopedConfiguration configured(
      ScopedConfiguration::entry("ListenPort", std::to_string(agent.port())) +
      ScopedConfiguration::entry("ServerPort", std::to_string(server.port())));
  for (int i = 0; i < 3; ++i) agent.connectOne();   // counted by their local port
  for (int i = 0; i < 2; ++i) server.connectOne();  // counted by the clients' remote port
  other.connectOne();                               // on neither port
  agent.connectAndCloseFromHere();                  // TIME_WAIT on the listening port
  // Three accepted ends have ListenPort as local port and two clients have ServerPort as remote
  // port: 3 + 2 = 5. The opposite ends of these connections match neither rule, so no connection
  // is counted twice.
  EXPECT_EQ("5", ask("tcp_sessions", {"established"}));
  // Only the agent's listener counts; the server's has its port as a local port, which is compared
  // with ListenPort alone.
  EXPECT_EQ("1", ask("tcp_sessions", {"listen"}));
  // Earlier runs may leave connections waiting on the same port numbers.
  EXPECT_LE(1, std::stoll(ask("tcp_sessions", {"timewait"})));
  EXPECT_EQ("0", ask("tcp_sessions", {"synsent"}));

  expectFailure<InvalidArgException>(group_, "tcp_sessions", {"ESTABLISHED"},
                                     "Unsupported attribute.");
  expectFailure<InvalidArgException>(group_, "tcp_sessions", {}, "Agruments missing.");
}

TEST(AgentMetricsStateTest, StateNames) {
  // The order matters: the name at index i must give i + 1, so "close" is 1, "established" 5 and
  // "deletetcb" 12.
  const char* names[] = {"close",      "listen",    "synsent", "synrecv",
                         "established", "finwait1", "finwait2", "closewait",
                         "closing",    "lastack",   "timewait", "deletetcb"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(i + 1, AgentMetrics::tcpStateFromName(names[i]));
  // Names must match exactly; a capital, an underscore or a trailing blank gives -100, as does an
  // empty name.
  for (const char* name : {"", "Listen", "time_wait", "established "}) {
    EXPECT_EQ(-100, AgentMetrics::tcpStateFromName(name)) << name;
  }
}

TEST_F(AgentMetricsTest, TimesAndOwnMemory) {
  // Taken before the questions, so the answers cannot be lower; the 2 seconds above allow for a
  // slow run.
  const int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t systemTime = std::stoll(ask("systemtime"));
  EXPECT_GE(systemTime, now);
  EXPECT_LE(systemTime, now + 2);

  setServiceStartTime(0);
  EXPECT_EQ("0", ask("uptime"));  // no service host
  setServiceStartTime(now - 100);
  int64_t uptime = std::stoll(ask("uptime"));
  EXPECT_GE(uptime, 100);
  EXPECT_LE(uptime, 102);
  // The start time is shared by the whole process, so it is put back to 0 for the tests that
  // follow.
  setServiceStartTime(0);

  std::istringstream status(readFile("/proc/self/status"));
  std::string line;
  double residentBytes = 0;
  while (std::getline(status, line)) {
    // VmRSS is in kB: 20480 kB becomes 20971520 bytes. The 25% tolerance below allows for memory
    // changing between the two readings.
    if (line.compare(0, 6, "VmRSS:") == 0) residentBytes = std::stod(line.substr(6)) * 1024;
  }
  double answered = std::stod(ask("memory_util"));
  EXPECT_NEAR(residentBytes, answered, residentBytes * 0.25);
}

TEST_F(AgentMetricsTest, RequestStatisticsByName) {
  for (const char* name : {"avg_collector_time", "max_collector_time", "accepted_requests",
                           "rejected_requests", "timed_out_requests", "accept_errors",
                           "processed_requests", "failed_requests", "unsupported_requests"}) {
    EXPECT_EQ("0", ask("", {name})) << name;
  }
  expectFailure<UnsupportedException>(group_, "", {"accepted"}, "Metrics is not supported.");
  expectFailure<UnsupportedException>(group_, "no_such_function", {"x"},
                                      "Metrics is not supported.");
  expectFailure<InvalidArgException>(group_, "", {}, "Argument missed.");
}

TEST_F(AgentMetricsTest, CountersAsTheRequestProcessorKeepsThem) {
  ScopedConfiguration configured;
  CmdProcessor::resetForTesting();
  CmdProcessor::registerMetric(std::unique_ptr<MetricItem>(new AgentMetrics()));
  CmdProcessor processor(StatsManager::getInstance());
  auto request = [&](const std::string& text) {
    std::string value;
    processor.execute(text, value);
    return value;
  };
  // The counters belong to the shared StatsManager and may already have been raised, so the test
  // compares differences: if this reads N, the later reading after one agent_check must be N + 1.
  const std::string successful = request("agent_successful_attributes");
  EXPECT_EQ(successful, request("agent_successful_attributes"));  // reading it is not counted
  EXPECT_EQ("1", request("agent_check"));
  EXPECT_EQ(std::to_string(std::stoll(successful) + 1), request("agent_successful_attributes"));

  const int64_t invalid = std::stoll(request("agent_invalid_attributes"));
  EXPECT_EQ("QVR_NOTSUPPORTED", request("no_such_metric"));
  // Read before the further failing requests below, which could raise the counter as well.
  EXPECT_EQ(std::to_string(invalid + 1), request("agent_invalid_attributes"));
  EXPECT_EQ("0", request("agent(accepted_requests)"));
  // Through the processor the caller sees a code instead of an exception: an unknown statistic
  // name gives QVR_NOTSUPPORTED, the bare group name QVR_ERROR.
  EXPECT_EQ("QVR_NOTSUPPORTED", request("agent(accepted)"));
  EXPECT_EQ("QVR_ERROR", request("agent"));
  EXPECT_EQ("0", request("agent_stored_buffer"));
  EXPECT_EQ("0", request("agent_attribute_timeouts"));
  // The average depends on timing, so only its form is checked: it must carry a decimal point.
  EXPECT_NE(std::string::npos, request("agent_avg_processing_time").find('.'));
  // The registered metrics are process-wide too; without this the group would stay registered for
  // later tests.
  CmdProcessor::resetForTesting();
}

TEST_F(AgentMetricsTest, CapabilitiesDocument) {
  TiXmlDocument document;
  EXPECT_TRUE(parseXmlWithinLimits(ask("capabilities"), document));
  ASSERT_NE(nullptr, document.RootElement());
  EXPECT_EQ(std::string("discovery"), document.RootElement()->Value());
}

// Through the test host: its own sessions and its time since start.
TEST(AgentMetricsInHostTest, SessionsAndUptimeOfTheHost) {
  // The server port is one this process holds where nothing can listen, so
  // no program's connection to a server port is counted.
  MetricHost host({{"ServerPort", std::to_string(testing::unusedPort())}});
  ASSERT_TRUE(host.ready());
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (int i = 0; i < 3; ++i) idle.emplace_back(new LoopbackClient(host.port()));
  // The three idle connections and the one carrying the request, which stays
  // open until the host has answered.
  LoopbackClient asking(host.port());
  asking.send("agent_tcp_sessions(established)");
  // 3 idle + 1 asking = 4, counted at the host's ends by their local port.
  EXPECT_EQ("4", asking.readToEnd());
  int64_t uptime = std::stoll(host.request("agent_uptime"));
  EXPECT_GE(uptime, 0);
  EXPECT_LE(uptime, 60);
  // The requests answered above do not move this figure.
  EXPECT_EQ("0", host.request("agent(processed_requests)"));
}

}  // namespace
}  // namespace quorvanta
