// The configuration watcher keeping the agent's service running, end to end:
// a manager supervises an "agent" service of the stand-in controller, with
// the watch interval shortened.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "LeftProcesses.h"
#include "ManagerProcess.h"
#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"
#include "platform/ServiceController.h"
#include "platform/ServiceDatabase.h"

namespace {

namespace platform = quorvanta::platform;

// Blanks and quotes: the name must reach the controller as one argument.
const char kAgentName[] = "Quorvanta \"Agent\" x";
const char kPlainAgentName[] = "Plain Agent";
const char kManagerName[] = "QuorvantaAgentManager";
const int kRoundMillis = 200;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class AgentSupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::writeConfig(temp_.file("agent.xml"), {{"ManagerIp", "127.0.0.1"},
                                                  {"ManagerPort", "0"},
                                                  {"ManagerLogFile", temp_.file("agent.log")},
                                                  {"AgentServiceName", "No Such Agent"}});
    createService(kAgentName, platform::quoteArgument(qvtest::managerProgram()) + " -c " +
                                  platform::quoteArgument(temp_.file("agent.xml")));
    writeManagerConfig({});
  }

  // The services run detached: end any that is left.
  void TearDown() override {
    for (const char* name : {kAgentName, kPlainAgentName, kManagerName}) {
      platform::ServiceEntry entry = agent(name);
      if (entry.processId > 0 && runs(entry)) kill(static_cast<pid_t>(entry.processId), SIGKILL);
    }
  }

  void writeManagerConfig(const qvtest::Properties& extra, const char* agentName = kAgentName) {
    qvtest::Properties properties = {{"ManagerIp", "127.0.0.1"},
                                     {"ManagerPort", "0"},
                                     {"ManagerLogFile", log_},
                                     {"ManagerDebugLevel", "5"},
                                     {"AgentServiceName", agentName}};
    properties.insert(properties.end(), extra.begin(), extra.end());
    qvtest::writeConfig(config_, properties);
  }

  qvtest::Environment environment() const {
    return {{"QV_STATE_DIR", temp_.file("state")},
            {"QV_TEST_WATCH_INTERVAL_MS", std::to_string(kRoundMillis)}};
  }

  void startManager() {
    manager_.reset(new qvtest::ChildProcess({qvtest::managerProgram(), "-c", config_},
                                            environment(), temp_.path()));
  }

  // Records a service whose command line is the program, in the database.
  void createService(const char* name, const std::string& commandLine) {
    platform::ServiceEntry entry;
    entry.name = entry.displayName = name;
    entry.commandLine = commandLine;
    ASSERT_EQ(0, database_.create(entry));
  }

  // The manager as a service of the database, on this test's configuration.
  void createManagerService() {
    createService(kManagerName, platform::quoteArgument(qvtest::managerProgram()) + " -c " +
                                    platform::quoteArgument(config_));
  }

  // Runs the stand-in net command to its end.
  int net(const std::string& verb, const std::string& name) {
    return qvtest::runToEnd({qvtest::netProgram(), verb, name}, environment(), temp_.path()).code;
  }

  platform::ServiceEntry agent(const char* name = kAgentName) {
    platform::ServiceEntry entry;
    database_.read(name, &entry);
    return entry;
  }

  static bool runs(const platform::ServiceEntry& entry) {
    return platform::processStartTime(entry.processId) == entry.processStartTime;
  }

  std::vector<int> reportedStates() {
    std::vector<int> states;
    for (const platform::ServiceStatusReport& report : agent().reports) states.push_back(report.state);
    return states;
  }

  bool statesBecome(const std::vector<int>& states) {
    return qvtest::waitUntil([&] { return reportedStates() == states; });
  }

  // Lets several rounds of the watcher pass.
  void passRounds() { usleep(6 * kRoundMillis * 1000); }

  quorvanta::TempDir temp_;
  std::string config_ = temp_.file("manager.xml");
  std::string log_ = temp_.file("manager.log");
  platform::ServiceDatabase database_{temp_.file("state") + "/services"};
  std::unique_ptr<qvtest::ChildProcess> manager_;
};

const std::vector<int> kStarted = {platform::kServiceStartPending, platform::kServiceRunning};
const std::vector<int> kRestarted = {platform::kServiceStartPending, platform::kServiceRunning,
                                     platform::kServiceStopPending,  platform::kServiceStopped,
                                     platform::kServiceStartPending, platform::kServiceRunning};

TEST_F(AgentSupervisionTest, StartsOnceAndRestartsOnlyOnChange) {
  startManager();
  ASSERT_TRUE(statesBecome(kStarted));
  long firstPid = agent().processId;
  EXPECT_TRUE(qvtest::waitUntil([&] {
    return qvtest::readFile(log_).find("Agent service successfully started.") != std::string::npos;
  }));
  passRounds();
  EXPECT_EQ(kStarted, reportedStates()) << "no change: start only";
  EXPECT_EQ(firstPid, agent().processId);
  EXPECT_EQ(0u, count(qvtest::readFile(log_), "|WARN")) << "already running: nothing logged";

  qvtest::writeFile(config_, qvtest::readFile(config_));  // identical bytes
  passRounds();
  EXPECT_EQ(kStarted, reportedStates()) << "identical bytes: no restart";

  writeManagerConfig({{"SocketTimeoutMillisec", "700"}});
  ASSERT_TRUE(statesBecome(kRestarted));
  passRounds();
  EXPECT_EQ(kRestarted, reportedStates()) << "one stop and one start";
  EXPECT_NE(firstPid, agent().processId);
  EXPECT_EQ(1u, count(qvtest::readFile(log_), "Configuration file change detected, restarting agent."));
  EXPECT_EQ(-1, manager_->wait(0));
}

TEST_F(AgentSupervisionTest, SupervisionOutlivesAMissingConfigurationFile) {
  startManager();
  ASSERT_TRUE(statesBecome(kStarted));
  unlink(config_.c_str());
  ASSERT_TRUE(qvtest::waitUntil([&] {
    return count(qvtest::readFile(log_), "Cannot take the checksum of " + config_) >= 2;
  }));
  EXPECT_NE(std::string::npos, qvtest::readFile(log_).find("|ERROR\t|"));

  // Still supervised: an agent that dies comes back.
  long killedPid = agent().processId;
  kill(static_cast<pid_t>(killedPid), SIGKILL);
  ASSERT_TRUE(qvtest::waitUntil([&] {
    platform::ServiceEntry entry = agent();
    return entry.state == platform::kServiceRunning && entry.processId != killedPid;
  }));

  // The file comes back changed: one restart.
  writeManagerConfig({{"SocketTimeoutMillisec", "700"}});
  std::vector<int> expected = kStarted;
  expected.insert(expected.end(), kRestarted.begin(), kRestarted.end());
  EXPECT_TRUE(statesBecome(expected));
  EXPECT_EQ(-1, manager_->wait(0));
}

// The manager in service mode blocks SIGTERM for its dispatcher and ignores
// SIGPIPE; the agent it starts through the net command is an ordinary program
// that leaves SIGTERM to its default action. A changed configuration must
// still stop it and start it again.
TEST_F(AgentSupervisionTest, ServiceModeRestartsAnOrdinaryAgentProgram) {
  createService(kPlainAgentName, platform::quoteArgument(qvtest::binDir() + "/plain_service"));
  createManagerService();
  writeManagerConfig({}, kPlainAgentName);

  ASSERT_EQ(0, net("start", kManagerName));
  ASSERT_TRUE(qvtest::waitUntil([&] {
    platform::ServiceEntry entry = agent(kPlainAgentName);
    return entry.state == platform::kServiceRunning && runs(entry);
  }));
  const long firstPid = agent(kPlainAgentName).processId;

  writeManagerConfig({{"SocketTimeoutMillisec", "700"}}, kPlainAgentName);
  EXPECT_TRUE(qvtest::waitUntil([&] {
    platform::ServiceEntry entry = agent(kPlainAgentName);
    return entry.state == platform::kServiceRunning && entry.processId != firstPid && runs(entry);
  })) << qvtest::readFile(log_);
  EXPECT_EQ(0u, platform::processStartTime(firstPid));
  EXPECT_EQ(0, net("stop", kManagerName));
}

// In service mode the net command's output has nowhere to go: an agent whose
// program is missing is logged with that output, once while it stays down.
TEST_F(AgentSupervisionTest, AnAgentThatCannotStartIsLoggedOnce) {
  createService(kPlainAgentName, platform::quoteArgument(temp_.file("no-such-program")));
  createManagerService();
  writeManagerConfig({}, kPlainAgentName);

  ASSERT_EQ(0, net("start", kManagerName));
  const std::string warning = "The agent's service could not be started: ";
  ASSERT_TRUE(qvtest::waitUntil([&] { return count(qvtest::readFile(log_), warning) > 0; }));
  passRounds();
  const std::string log = qvtest::readFile(log_);
  EXPECT_EQ(1u, count(log, warning)) << log;
  EXPECT_NE(std::string::npos,
            log.find("service could not be started. System error 2 has occurred. "
                     "No such file or directory\n"))
      << log;
  EXPECT_EQ(0, net("stop", kManagerName));
}

// An agent program that never reports itself running: each round's start
// fails and ends the copy it launched, so the copies never add up, and none
// is left once the manager has stopped.
TEST_F(AgentSupervisionTest, RoundsOfFailedStartsLeaveNoCopiesBehind) {
  const char kNeverReportsName[] = "Never Reports";
  qvtest::UniqueSleep agentProgram;  // ends every copy left, whatever happens
  createService(kNeverReportsName, agentProgram.commandLine());
  // The manager's own net commands wait 300 ms for the agent's report; its
  // own start is waited for as usual.
  createService(kManagerName, "/usr/bin/env " +
                                  std::string(platform::ServiceController::kTestStartWaitVariable) +
                                  "=300 " + platform::quoteArgument(qvtest::managerProgram()) +
                                  " -c " + platform::quoteArgument(config_));
  writeManagerConfig({}, kNeverReportsName);

  ASSERT_EQ(0, net("start", kManagerName));
  std::set<long> launched;
  size_t most = 0;
  EXPECT_TRUE(qvtest::waitUntil([&] {
    std::vector<long> copies = agentProgram.copies();
    most = std::max(most, copies.size());
    launched.insert(copies.begin(), copies.end());
    return launched.size() >= 4;
  })) << launched.size() << " rounds seen";
  EXPECT_EQ(1u, most) << "copies at once";
  EXPECT_EQ(0, net("stop", kManagerName));
  EXPECT_TRUE(qvtest::waitUntil([&] { return agentProgram.copies().empty(); }))
      << agentProgram.copies().size() << " copies left";
}

}  // namespace
