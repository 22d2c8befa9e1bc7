/*
 * Tests the service_state metric against a real service database in a temporary directory, which
 * QV_STATE_DIR selects. Most tests write entries through ServiceDatabase and then ask the metric
 * for a service's index; the last one writes an entry by hand and starts and stops a real process
 * with the net program. The answer depends on the recorded state and on whether the recorded
 * process still runs. The fixture puts the environment variable back afterwards, as it is shared
 * by the whole test program.
 */
#include "lib/win32/metrics/WinsvcMetrics.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "ManagerProcess.h"
#include "MetricTestSupport.h"
#include "TempDir.h"
#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"
#include "platform/ServiceDatabase.h"

namespace quorvanta {
namespace {

// A service database of its own below a temporary state directory.
class ServiceStateTest : public ::testing::Test {
 protected:
  // group_ is constructed before this runs, so the tests rely on the metric looking up the
  // directory at each request and not in its constructor.
  void SetUp() override {
    const char* previous = getenv("QV_STATE_DIR");
    if (previous != nullptr) saved_ = previous;
    setenv("QV_STATE_DIR", state_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty()) {
      unsetenv("QV_STATE_DIR");
    } else {
      setenv("QV_STATE_DIR", saved_.c_str(), 1);
    }
  }

  // An entry in the state, its process this test (alive) or none.
  void addService(const std::string& name, const std::string& displayName, int state,
                  long pid = getpid()) {
    platform::ServiceEntry entry;
    entry.name = name;
    entry.displayName = displayName;
    entry.state = state;
    entry.processId = pid;
    // The start time is stored with the process id because ids are reused; only the pair
    // identifies a process.
    entry.processStartTime = platform::processStartTime(pid);
    ASSERT_EQ(0, platform::ServiceDatabase().create(entry));
  }

  std::string stateOf(const std::vector<std::string>& args) { return answer(group_, "", args); }

  TempDir state_;
  std::string saved_;
  WinsvcMetrics group_;
};

TEST_F(ServiceStateTest, StatesByServiceNameAndDisplayNameInAnyCase) {
  addService("QvAgent", "Quorvanta Agent", platform::kServiceRunning);
  EXPECT_EQ("0", stateOf({"QvAgent"}));
  EXPECT_EQ("0", stateOf({"qvagent"}));
  EXPECT_EQ("0", stateOf({"Quorvanta Agent"}));
  EXPECT_EQ("0", stateOf({"QUORVANTA AGENT"}));
  EXPECT_EQ("0", stateOf({"QvAgent", "ignored"}));
  EXPECT_EQ("0", answer(group_, "any function", {"QvAgent"}));
  EXPECT_EQ("service_state", group_.getName());
}

// The index is not the stored state number: a running service is stored as 4 and answered as "0".
// State 9 is not a known one and gives "255", the same answer as for an unknown service.
TEST_F(ServiceStateTest, EveryStateHasItsIndex) {
  struct Case {
    int state;
    const char* index;
  } cases[] = {
      {platform::kServiceRunning, "0"},         {platform::kServicePaused, "1"},
      {platform::kServiceStartPending, "2"},    {platform::kServicePausePending, "3"},
      {platform::kServiceContinuePending, "4"}, {platform::kServiceStopPending, "5"},
      {platform::kServiceStopped, "6"},         {9, "255"},
  };
  for (const Case& c : cases) {
    std::string name = "svc" + std::to_string(c.state);
    addService(name, "", c.state);
    EXPECT_EQ(c.index, stateOf({name})) << c.state;
  }
}

TEST_F(ServiceStateTest, AServiceWhoseProcessEndedIsStopped) {
  // The child leaves through _exit, so it neither runs the test program's exit handlers nor
  // flushes its copied output buffers.
  pid_t child = fork();
  if (child == 0) _exit(0);
  addService("Crashed", "", platform::kServiceRunning, getpid());
  platform::ServiceDatabase().update("Crashed", [&](platform::ServiceEntry& entry) {
    entry.processId = child;  // recorded while it ran, then it ended
    entry.processStartTime = 12345;
  });
  // Reaping the child first matters: until then it remains as a zombie and its id is still taken.
  // The entry still says running, so the "6" comes from the check of the process.
  waitpid(child, nullptr, 0);
  EXPECT_EQ("6", stateOf({"Crashed"}));
}

TEST_F(ServiceStateTest, UnknownNamesAndBadRequests) {
  addService("QvAgent", "Quorvanta Agent", platform::kServiceRunning);
  EXPECT_EQ("255", stateOf({"NoSuchService"}));
  EXPECT_EQ("255", stateOf({""}));
  EXPECT_EQ("255", stateOf({"../QvAgent"}));
  expectFailure<InvalidArgException>(group_, "", {}, "Wrong number of agruments.");

  // The state path now names a regular file, so nothing can be opened below it. That is reported
  // as an error, unlike a directory that is merely absent.
  setenv("QV_STATE_DIR", state_.file("services/QvAgent.service").c_str(), 1);  // a file
  expectFailure<ProcessingException>(group_, "", {"QvAgent"}, "Failed to open SCM");
}

// A read never creates the state directory: a host that has no service
// database (or could not create one) answers as for a missing service.
TEST_F(ServiceStateTest, NoDatabaseIsNoServiceAndIsNotCreated) {
  TempDir empty;
  // One directory exists but is empty, the other does not exist. The second would lie inside the
  // first, so a single emptiness check covers both.
  for (const std::string& state : {empty.path(), empty.file("missing")}) {
    setenv("QV_STATE_DIR", state.c_str(), 1);
    EXPECT_EQ("255", stateOf({"QvAgent"})) << state;
    EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << state;
  }
}

// A services directory written by hand holds its entries and no lock file:
// no writer has run there yet, and the entries read as they are.
TEST_F(ServiceStateTest, AHandMadeDirectoryWithoutALockFileWorks) {
  const std::string services = state_.file("services");
  ASSERT_EQ(0, mkdir(services.c_str(), 0700));
  // The space in the service name is written as %20 in the file name. The entry has no state line
  // and reads as stopped, hence the "6" before the start.
  qvtest::writeFile(services + "/Plain%20Agent.service",
                    "name=Plain Agent\ncommand_line=" +
                        platform::quoteArgument(qvtest::binDir() + "/plain_service") + "\n");
  const qvtest::Environment environment = {{"QV_STATE_DIR", state_.path()}};
  auto net = [&](const std::string& verb) {
    return qvtest::runToEnd({qvtest::netProgram(), verb, "Plain Agent"}, environment,
                            state_.path());
  };
  // Whatever fails, the service's process does not outlive the test.
  struct EndsTheService {
    // Runs on a failed ASSERT too, since that returns from the test body, and before TearDown,
    // while QV_STATE_DIR still names this database. Comparing start times keeps it from killing an
    // unrelated process that got the same id.
    ~EndsTheService() {
      platform::ServiceEntry left;
      if (platform::ServiceDatabase().read("Plain Agent", &left) == 0 && left.processId > 0 &&
          platform::processStartTime(left.processId) == left.processStartTime) {
        kill(static_cast<pid_t>(left.processId), SIGKILL);
      }
    }
  } endsTheService;
  EXPECT_EQ("6", stateOf({"Plain Agent"}));

  // The checks follow without waiting, so they rely on net returning only once the service has
  // reached its new state.
  qvtest::RunResult started = net("start");
  ASSERT_EQ(0, started.code) << started.out;
  platform::ServiceEntry entry;
  ASSERT_EQ(0, platform::ServiceDatabase().read("Plain Agent", &entry));
  EXPECT_EQ(platform::kServiceRunning, entry.state);
  // The line ends on both sides make sure that the whole line is matched, not the beginning of a
  // longer number.
  EXPECT_NE(std::string::npos, qvtest::readFile(services + "/Plain%20Agent.service").find("\nstate=4\n"));
  EXPECT_EQ("0", stateOf({"Plain Agent"}));

  qvtest::RunResult stopped = net("stop");
  EXPECT_EQ(0, stopped.code) << stopped.out;
  EXPECT_EQ("6", stateOf({"Plain Agent"}));
}

}  // namespace
}  // namespace quorvanta
