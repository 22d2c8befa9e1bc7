// The manager as a service of the stand-in controller and as a console
// program, run as real processes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ManagerProcess.h"
#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"
#include "platform/ServiceDatabase.h"

namespace {

using quorvanta::platform::ServiceDatabase;
using quorvanta::platform::ServiceEntry;
using quorvanta::platform::ServiceStatusReport;
namespace platform = quorvanta::platform;

const char kEntry[] = "QuorvantaAgentManager";

// A listening socket on a loopback port chosen by the system.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 1);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// Sends one plain request line and reads the answer up to its zero byte.
std::string askManager(int port, const std::string& line) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

bool sameReport(const ServiceStatusReport& expected, const ServiceStatusReport& actual) {
  return expected.state == actual.state && expected.checkPoint == actual.checkPoint &&
         expected.waitHint == actual.waitHint &&
         expected.controlsAccepted == actual.controlsAccepted &&
         expected.win32ExitCode == actual.win32ExitCode;
}

std::string describe(const std::vector<ServiceStatusReport>& reports) {
  std::string text;
  for (const ServiceStatusReport& r : reports) {
    text += "{" + std::to_string(r.state) + " " + std::to_string(r.checkPoint) + " " +
            std::to_string(r.waitHint) + " " + std::to_string(r.controlsAccepted) + " " +
            std::to_string(r.win32ExitCode) + "} ";
  }
  return text;
}

class AgentManagerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { writeConfig("0"); }

  void writeConfig(const std::string& port, const std::string& address = "127.0.0.1") {
    qvtest::writeConfig(config_, {{"ManagerIp", address},
                                  {"ManagerPort", port},
                                  {"ManagerLogFile", log_},
                                  {"ManagerDebugLevel", "5"},
                                  {"AgentServiceName", "No Such Agent"}});
  }

  void TearDown() override {
    // The controller's services run detached: end any that is left.
    ServiceEntry entry;
    if (database_.read(kEntry, &entry) == 0 && entry.processId > 0 &&
        platform::processStartTime(entry.processId) == entry.processStartTime) {
      kill(static_cast<pid_t>(entry.processId), SIGKILL);
    }
  }

  qvtest::Environment environment() const {
    return {{"QV_STATE_DIR", state_}, {"QV_TEST_WATCH_INTERVAL_MS", "200"}};
  }

  qvtest::RunResult manager(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {qvtest::managerProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return qvtest::runToEnd(argv, environment(), temp_.path());
  }

  qvtest::RunResult net(const std::string& verb, const std::string& name = kEntry) {
    return qvtest::runToEnd({qvtest::netProgram(), verb, name}, environment(), temp_.path());
  }

  ServiceEntry entry() {
    ServiceEntry entry;
    EXPECT_EQ(0, database_.read(kEntry, &entry));
    return entry;
  }

  quorvanta::TempDir temp_;
  std::string state_ = temp_.file("state");
  std::string config_ = temp_.file("manager.xml");
  std::string log_ = temp_.file("manager.log");
  ServiceDatabase database_{state_ + "/services"};
};

TEST_F(AgentManagerServiceTest, InstallStartStopRemove) {
  // Relative name: the entry stores it absolute and quoted.
  qvtest::RunResult result = manager({"-c", "manager.xml", "-i"});
  EXPECT_EQ(0, result.code);
  EXPECT_EQ("Entered install\nService Quorvanta Agent Manager installed successfully\n", result.out);
  ServiceEntry installed = entry();
  EXPECT_EQ(kEntry, installed.displayName);
  EXPECT_EQ(platform::kServiceWin32OwnProcess, installed.serviceType);
  EXPECT_EQ(platform::kServiceDemandStart, installed.startType);
  EXPECT_EQ(platform::kServiceStopped, installed.state);
  EXPECT_EQ(platform::splitCommandLine(installed.commandLine),
            (std::vector<std::string>{qvtest::managerProgram(), "-c", config_}));
  EXPECT_EQ('"', installed.commandLine[0]);
  EXPECT_NE(std::string::npos, installed.commandLine.find(" -c \"" + config_ + "\""));

  result = manager({"-c", config_, "-i"});
  EXPECT_EQ(0, result.code);
  EXPECT_EQ("Entered install\nCreateService failed (1073)\n", result.out);

  result = net("start");
  ASSERT_EQ(0, result.code) << result.out;
  ServiceEntry running = entry();
  EXPECT_EQ(platform::kServiceRunning, running.state);
  ASSERT_NE(0, running.processId);
  EXPECT_EQ(running.processStartTime, platform::processStartTime(running.processId));
  EXPECT_EQ(2, net("start").code);  // already running

  result = net("stop");
  ASSERT_EQ(0, result.code) << result.out;
  EXPECT_EQ(0u, platform::processStartTime(running.processId));
  ServiceEntry stopped = entry();
  EXPECT_EQ(platform::kServiceStopped, stopped.state);
  EXPECT_EQ(0, stopped.processId);
  const std::vector<ServiceStatusReport> expected = {
      {platform::kServiceStartPending, 1, 3000, 0, 0},
      {platform::kServiceRunning, 0, 0, platform::kServiceAcceptStop, 0},
      {platform::kServiceStopPending, 2, 0, platform::kServiceAcceptStop, 0},
      {platform::kServiceStopped, 0, 0, platform::kServiceAcceptStop, 0}};
  ASSERT_EQ(expected.size(), stopped.reports.size()) << describe(stopped.reports);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(sameReport(expected[i], stopped.reports[i])) << describe(stopped.reports);
  }
  EXPECT_EQ(2, net("stop").code);  // not started

  std::string log = qvtest::readFile(log_);
  EXPECT_NE(std::string::npos, log.find("Starting Quorvanta Agent Manager service."));
  EXPECT_NE(std::string::npos, log.find("Stopped Quorvanta Agent Manager service."));
  EXPECT_EQ(std::string::npos, log.find("!!!ATTENTION!!!"));

  result = manager({"-c", config_, "-d"});
  EXPECT_EQ(0, result.code);
  EXPECT_EQ("Service Quorvanta Agent Manager deleted successfully\n", result.out);
  result = manager({"-c", config_, "-d"});
  EXPECT_EQ(0, result.code);
  EXPECT_EQ("OpenService failed (1060)\n", result.out);
  EXPECT_EQ(2, net("start").code);
}

// Of -i and -d the later one counts.
TEST_F(AgentManagerServiceTest, TheLaterOfInstallAndRemoveWins) {
  const struct {
    std::vector<std::string> arguments;
    const char* out;
    bool installedAfter;
  } cases[] = {
      {{"-c", config_, "-i", "-d"}, "OpenService failed (1060)\n", false},
      {{"-c", config_, "-d", "-i"},
       "Entered install\nService Quorvanta Agent Manager installed successfully\n", true},
      {{"-c", config_, "-d", "-i"}, "Entered install\nCreateService failed (1073)\n", true},
      {{"-i", "-c", config_, "-d"}, "Service Quorvanta Agent Manager deleted successfully\n", false},
  };
  for (const auto& c : cases) {
    qvtest::RunResult result = manager(c.arguments);
    EXPECT_EQ(0, result.code) << c.out;
    EXPECT_EQ(c.out, result.out);
    ServiceEntry entry;
    EXPECT_EQ(c.installedAfter ? 0 : platform::kErrorServiceDoesNotExist,
              database_.read(kEntry, &entry))
        << c.out;
  }
}

TEST_F(AgentManagerServiceTest, ServiceThatCannotListenStopsItself) {
  LoopbackListener occupied;
  writeConfig(std::to_string(occupied.port()));
  ASSERT_EQ(0, manager({"-c", config_, "-i"}).code);
  net("start");  // may see the running report before the service stops itself
  ASSERT_TRUE(qvtest::waitUntil([&] { return entry().state == platform::kServiceStopped; }));
  std::vector<ServiceStatusReport> reports = entry().reports;
  ASSERT_EQ(3u, reports.size()) << describe(reports);
  EXPECT_EQ(platform::kServiceStartPending, reports[0].state);
  EXPECT_EQ(platform::kServiceRunning, reports[1].state);
  EXPECT_EQ(platform::kServiceStopped, reports[2].state);
  EXPECT_NE(std::string::npos, qvtest::readFile(log_).find("Exiting quorvanta agent manager."));
}

// Standard error and the log say on one line where the manager could not
// listen and why: a port held by this test, an address that does not parse,
// an IPv6 address.
TEST_F(AgentManagerServiceTest, ConsoleProgramThatCannotListenSaysWhyAndExitsNonZero) {
  LoopbackListener occupied;
  const std::string port = std::to_string(occupied.port());
  const struct {
    const char* address;
    std::string line;
    std::string logged;  // empty: nothing about a port in use, nor a bind
  } cases[] = {
      {"127.0.0.1",
       "Failed to open the listening socket on 127.0.0.1 port [" + port +
           "]: Address already in use.",
       "Failed to listen on port [" + port + "]. The port may already be in use"},
      {"127.0.0.one",
       "Failed to open the listening socket on 127.0.0.one port [" + port + "]: not an IP address.",
       ""},
      {"::",
       "Failed to open the listening socket on :: port [" + port +
           "]: only an IPv4 address is accepted.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    writeConfig(port, c.address);
    unlink(log_.c_str());
    qvtest::RunResult result = manager({"-c", config_});
    EXPECT_EQ(1, result.code);
    EXPECT_EQ(c.line + "\n", result.err);
    std::string log = qvtest::readFile(log_);
    EXPECT_NE(std::string::npos, log.find("]|\t" + c.line + "\n")) << log;
    EXPECT_NE(std::string::npos, log.find("Exiting quorvanta agent manager.")) << log;
    EXPECT_NE(std::string::npos, log.find("Stopped Quorvanta Agent Manager service."));
    if (c.logged.empty()) {
      EXPECT_NE(std::string::npos, log.find("Failed to listen on port [" + port +
                                            "]: the address " + c.address + " is "))
          << log;
      EXPECT_EQ(std::string::npos, log.find("may already be in use")) << log;
      EXPECT_EQ(std::string::npos, log.find("errno=")) << log;
    } else {
      EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    }
  }
}

TEST_F(AgentManagerServiceTest, ConsoleProgramAnswersUntilTerminated) {
  // Held by this process until it ends: the retried connections below can
  // reach no other program's listener.
  int port = qvtest::freeLoopbackPort();
  writeConfig(std::to_string(port));
  qvtest::ChildProcess console({qvtest::managerProgram(), "-c", "manager.xml"}, environment(),
                               temp_.path());
  std::string answer;
  ASSERT_TRUE(qvtest::waitUntil([&] {
    answer = askManager(port, "get_configuration\n");
    return !answer.empty();
  }));
  EXPECT_NE(std::string::npos, answer.find("<quorvanta_agentd_config>")) << answer;
  EXPECT_EQ('\0', answer.back());
  EXPECT_NE(std::string::npos, qvtest::readFile(log_).find(
      "\n\n\t!!!ATTENTION!!! Quorvanta Agent Manager is running as a console application. "
      "!!!ATTENTION!!!\n"));
  EXPECT_EQ(-1, console.wait(300));  // nothing stops it from inside
  kill(console.pid(), SIGTERM);
  EXPECT_EQ(128 + SIGTERM, console.wait());
}

// A damaged entry keeps each command's text and exit code, and the file to
// mend is named after it.
TEST_F(AgentManagerServiceTest, DamagedEntryIsNamedByEveryCommand) {
  ASSERT_EQ(0, database_.open());
  const std::string file = state_ + "/services/" + ServiceDatabase::fileNameFor(kEntry);
  qvtest::writeFile(file, "name=QuorvantaAgentManager\nno equals sign here\n");
  const std::string note = "The service database entry " + file + " is damaged.\n";
  const std::string systemError = "System error 74 has occurred.\nBad message\n";
  const struct {
    qvtest::RunResult result;
    int code;
    std::string out;
  } cases[] = {
      {manager({"-c", config_, "-i"}), 0, "Entered install\nCreateService failed (1073)\n" + note},
      {manager({"-c", config_, "-d"}), 0, "OpenService failed (74)\n" + note},
      {net("start"), 2, systemError + note},
      {net("stop"), 2, systemError + note},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, c.result.code) << c.out;
    EXPECT_EQ(c.out, c.result.out);
  }
}

TEST_F(AgentManagerServiceTest, UnusableServiceDatabase) {
  qvtest::writeFile(state_, "a file where the state directory belongs");
  qvtest::RunResult result = manager({"-c", config_, "-i"});
  EXPECT_EQ(0, result.code);
  EXPECT_EQ("Entered install\nOpenSCManager failed (20)\n", result.out);
  result = manager({"-c", config_, "-d"});
  EXPECT_EQ(0, result.code);
  EXPECT_EQ("OpenSCManager failed (20)\n", result.out);

  qvtest::Environment env = environment();
  env["QV_SERVICE_NAME"] = kEntry;
  result = qvtest::runToEnd({qvtest::managerProgram(), "-c", config_}, env, temp_.path());
  EXPECT_EQ(255, result.code);
  EXPECT_EQ(0u, result.err.find("error in main: [20] \"StartServiceCtrlDispatcher failed.\""))
      << result.err;
}

}  // namespace
