// The stand-in net command's start for every shape a program takes (one
// that never reports itself running, exits at once, or is a daemon that
// forks out of its session), for starts at the same moment and for reports
// from stray processes: at most one copy runs, and the entry names it.

#include "platform/ServiceController.h"

#include <signal.h>
#include <sys/wait.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "FullDisk.h"
#include "LeftProcesses.h"
#include "ManagerProcess.h"
#include "platform/CommandLine.h"
#include "platform/ProcFs.h"
#include "platform/ProcessControl.h"
#include "platform/ServiceDispatcher.h"

namespace quorvanta {
namespace platform {
namespace {

const char kName[] = "Never Reports";
const int kShortWaitMillis = 300;
// For programs that report: far above the time they take.
const int kLongWaitMillis = 10000;

const std::string kStarting = std::string("The ") + kName + " service is starting.\n";
const std::string kStarted =
    kStarting + "The " + kName + " service was started successfully.\n";
const std::string kNotStarted = kStarting + "The " + kName + " service could not be started.\n";
const char kAlreadyStarted[] = "The requested service has already been started.\n";

class ServiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceEntry entry;
    entry.name = entry.displayName = kName;
    entry.commandLine = program_.commandLine();
    ASSERT_EQ(0, database_.create(entry));
  }

  qvtest::Environment environment(int waitMillis) const {
    return {{"QV_STATE_DIR", temp_.file("state")},
            {ServiceController::kTestStartWaitVariable, std::to_string(waitMillis)}};
  }

  qvtest::RunResult net(const std::string& verb, int waitMillis = kShortWaitMillis) {
    return qvtest::runToEnd({qvtest::netProgram(), verb, kName}, environment(waitMillis),
                            temp_.path());
  }

  // The program becomes shaped_service in that shape, reporting that way,
  // whose reporting process then runs as program_.
  void setShape(const std::string& shape, const std::string& report) {
    ASSERT_EQ(0, database_.update(kName, [&](ServiceEntry& entry) {
      entry.commandLine = quoteArgument(qvtest::binDir() + "/shaped_service") + " " + shape +
                          " " + report + " " + program_.commandLine();
    }));
  }

  std::string startInProcess() {
    std::ostringstream out;
    ServiceController(database_, kShortWaitMillis).start(kName, out);
    return out.str();
  }

  void expectStopped() {
    ServiceEntry entry;
    ASSERT_EQ(0, database_.read(kName, &entry));
    EXPECT_EQ(kServiceStopped, entry.state);
    EXPECT_EQ(0, entry.processId);
  }

  // One copy of the program runs and the entry names it, or none runs and
  // the entry is stopped.
  void expectOneCopyNamed(bool runs) {
    if (runs) qvtest::waitUntil([&] { return !program_.copies().empty(); });
    const std::vector<long> copies = program_.copies();
    ASSERT_EQ(runs ? 1u : 0u, copies.size()) << "copies running";
    if (!runs) return expectStopped();
    ServiceEntry entry;
    ASSERT_EQ(0, database_.read(kName, &entry));
    EXPECT_EQ(kServiceRunning, entry.state);
    EXPECT_EQ(copies[0], entry.processId);
    EXPECT_EQ(processStartTime(copies[0]), entry.processStartTime);
  }

  TempDir temp_;
  ServiceDatabase database_{temp_.file("state") + "/services"};
  qvtest::UniqueSleep program_;  // ends every copy left, whatever happens
};

// An ordinary program never reports itself running: each failed start ends
// the copy it launched, so tries again at every round never add up.
TEST_F(ServiceControllerTest, FailedStartsLeaveNoCopyOfTheProgram) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    qvtest::RunResult result = net("start");
    EXPECT_EQ(2, result.code);
    EXPECT_EQ(std::string("The ") + kName + " service is starting.\nThe " + kName +
                  " service could not be started.\nSystem error 110 has occurred.\n"
                  "Connection timed out\n",
              result.out);
    EXPECT_TRUE(program_.copies().empty()) << program_.copies().size() << " copies left";
    expectStopped();
  }
}

// What the program leaves behind is ended with it: a copy forked into the
// background before the program exits (the start waits for its report, as
// for a daemon), and one that ignores SIGTERM while the program dies of it.
TEST_F(ServiceControllerTest, FailedStartsEndWhatTheProgramLeavesInItsGroup) {
  const std::string sleep = program_.commandLine();
  const struct {
    const char* what;
    std::string script;
    const char* error;
  } cases[] = {
      {"forks and exits", sleep + " & exit 0", "System error 110 has occurred.\n"},
      {"ignores SIGTERM below a program that dies of it",
       "(trap '' TERM; exec " + sleep + ") & wait", "System error 110 has occurred.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, database_.update(kName, [&](ServiceEntry& entry) {
      entry.commandLine = "/bin/sh -c " + quoteArgument(c.script);
    }));
    qvtest::RunResult result = net("start");
    EXPECT_EQ(2, result.code);
    EXPECT_NE(std::string::npos, result.out.find(c.error)) << result.out;
    EXPECT_TRUE(program_.copies().empty()) << program_.copies().size() << " copies left";
    expectStopped();
  }
}

// A start whose start-pending record cannot be written (a full disk) lets
// the launched process run nothing.
TEST_F(ServiceControllerTest, AStartThatCannotBeRecordedRunsNothing) {
  FullDiskRun run = runOnAFullDisk(16, [&] { return startInProcess(); });
  ASSERT_TRUE(run.ran);
  EXPECT_NE(std::string::npos,
            run.answer.find("could not be started.\nSystem error 27 has occurred.\n"))
      << run.answer;
  EXPECT_FALSE(qvtest::waitUntil([&] { return !program_.copies().empty(); }, 1000))
      << "the program ran";
}

// The program ends (and is reaped) between the open of its stat file and the
// read, which then fails with ESRCH: the end of the failed start, which
// reads the stat of every process, goes on, and the entry is stopped.
pid_t programToEnd = 0;
const qvtest::UniqueSleep* programWatched = nullptr;

void endTheProgramOnOpen(const std::string& relativePath) {
  const std::string suffix = "/stat";
  if (programToEnd != 0 || relativePath.size() <= suffix.size() ||
      relativePath.compare(relativePath.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return;
  }
  const long pid = std::stol(relativePath);
  for (long copy : programWatched->copies()) {  // reads only cmdline files
    if (copy != pid) continue;
    programToEnd = static_cast<pid_t>(pid);
    kill(programToEnd, SIGKILL);
    qvtest::waitUntil([] { return kill(programToEnd, 0) != 0; }, 5000);  // reaped by its parent
  }
}

TEST_F(ServiceControllerTest, AProgramEndingUnderTheReadOfItsFilesIsNotRunning) {
  programWatched = &program_;
  setProcOpenedHookForTesting(&endTheProgramOnOpen);
  std::string out;
  EXPECT_NO_THROW(out = startInProcess());
  setProcOpenedHookForTesting(nullptr);
  EXPECT_NE(0, programToEnd) << "the read was never interrupted";
  EXPECT_EQ(kNotStarted + "System error 110 has occurred.\nConnection timed out\n", out);
  expectStopped();
  EXPECT_TRUE(program_.copies().empty());
}

// Every shape a program takes, through five keep-alive rounds and a restart.
// A daemon's final process, in a session of its own, is the start's own
// whether the first process exits at once or waits for the report, and
// whether it writes its entry or reports through the dispatcher; one that
// never reports is ended with the failed start.
TEST_F(ServiceControllerTest, EachShapeOfProgramRunsAtMostOnceAndIsNamed) {
  const struct {
    const char* shape;
    const char* report;
    int waitMillis;
    const char* error;  // null: the start succeeds
  } cases[] = {
      {"foreground", "entry", kLongWaitMillis, nullptr},
      {"exits", "entry", kLongWaitMillis, "System error 10 has occurred.\nNo child processes\n"},
      {"detaches", "entry", kLongWaitMillis, nullptr},
      {"detaches", "running", kLongWaitMillis, nullptr},
      {"waits", "entry", kLongWaitMillis, nullptr},
      {"silent", "entry", kShortWaitMillis,
       "System error 110 has occurred.\nConnection timed out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " " + c.report);
    setShape(c.shape, c.report);
    for (int round = 1; round <= 7; ++round) {
      SCOPED_TRACE(round);
      if (round == 6) {  // the restart's stop
        EXPECT_EQ(c.error == nullptr ? 0 : 2, net("stop").code);
        continue;
      }
      qvtest::RunResult result = net("start", c.waitMillis);
      if (c.error != nullptr) {
        EXPECT_EQ(2, result.code);
        EXPECT_EQ(kNotStarted + c.error, result.out);
      } else if (round == 1 || round == 7) {
        EXPECT_EQ(0, result.code);
        EXPECT_EQ(kStarted, result.out);
      } else {
        EXPECT_EQ(2, result.code);
        EXPECT_EQ(kAlreadyStarted, result.out);
      }
    }
    expectOneCopyNamed(c.error == nullptr);
    net("stop");
  }
}

// Two starts at the same moment (a keep-alive round and an operator): one
// runs the program, and the other answers as a start of a running service
// does.
TEST_F(ServiceControllerTest, OfTwoSimultaneousStartsOneRunsTheProgram) {
  setShape("foreground", "entry");
  const std::vector<std::string> start = {qvtest::netProgram(), "start", kName};
  const std::multiset<std::string> expected = {"0 " + kStarted,
                                               "2 " + std::string(kAlreadyStarted)};
  for (int pair = 1; pair <= 20; ++pair) {
    SCOPED_TRACE(pair);
    qvtest::ChildProcess first(start, environment(kLongWaitMillis), temp_.path());
    qvtest::ChildProcess second(start, environment(kLongWaitMillis), temp_.path());
    std::multiset<std::string> answers;
    for (qvtest::ChildProcess* net : {&first, &second}) {
      const int code = net->wait();
      answers.insert(std::to_string(code) + " " + net->out());
    }
    EXPECT_EQ(expected, answers);
    expectOneCopyNamed(true);
    ASSERT_EQ(0, net("stop").code);
  }
}

// A start whose quorvanta_net is killed while it waits (an operator's
// Ctrl-C, a kill of its whole process group) leaves no process of the start
// running: the next start runs the only copy.
TEST_F(ServiceControllerTest, AKilledStarterLeavesNoCopyOfTheProgram) {
  const struct {
    const char* kill;
    bool group;
    int signal;
  } cases[] = {
      {"SIGTERM to the starter", false, SIGTERM},
      {"SIGKILL to its process group", true, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kill);
    setShape("silent", "entry");
    qvtest::ChildProcess starter({qvtest::netProgram(), "start", kName},
                                 environment(kLongWaitMillis), temp_.path());
    ASSERT_TRUE(qvtest::waitUntil([&] { return program_.copies().size() == 1; }));
    kill(c.group ? -starter.pid() : starter.pid(), c.signal);
    EXPECT_EQ(128 + c.signal, starter.wait());
    EXPECT_TRUE(qvtest::waitUntil([&] { return program_.copies().empty(); }))
        << program_.copies().size() << " copies left";

    setShape("foreground", "entry");
    EXPECT_EQ(0, net("start", kLongWaitMillis).code);
    expectOneCopyNamed(true);
    EXPECT_EQ(0, net("stop").code);
  }
}

// A start pending under a starter that still runs blocks another start,
// which launches nothing; a mark left by a starter that has ended does not.
TEST_F(ServiceControllerTest, APendingStartBlocksOthersWhileItsStarterLives) {
  setShape("foreground", "entry");
  qvtest::ChildProcess live({"/bin/sleep", "600"}, {}, temp_.path());
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  const unsigned long long endedStart = processStartTime(ended);
  waitpid(ended, nullptr, 0);
  ASSERT_TRUE(qvtest::waitUntil([&] { return processStartTime(live.pid()) != 0; }));
  const struct {
    const char* starter;
    long id;
    unsigned long long startTime;
    bool blocks;
  } cases[] = {
      {"ended", ended, endedStart, false},
      {"a reused id", live.pid(), processStartTime(live.pid()) + 1, false},
      {"live", live.pid(), processStartTime(live.pid()), true},
  };
  ServiceEntry entry;
  ASSERT_EQ(0, database_.read(kName, &entry));
  const std::string file = database_.directory() + "/" + ServiceDatabase::fileNameFor(kName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.starter);
    qvtest::writeFile(file, "name=" + std::string(kName) + "\ncommand_line=" +
                                entry.commandLine + "\nstate=2\nstarter_id=" +
                                std::to_string(c.id) + "\nstarter_start_time=" +
                                std::to_string(c.startTime) + "\n");
    qvtest::RunResult result = net("start", kLongWaitMillis);
    EXPECT_EQ(c.blocks ? "2 " + std::string(kAlreadyStarted) : "0 " + kStarted,
              std::to_string(result.code) + " " + result.out);
    if (c.blocks) {
      EXPECT_TRUE(program_.copies().empty()) << "the program ran";
    } else {
      expectOneCopyNamed(true);
    }
    net("stop");
  }
}

// A process that is neither the one the entry names nor one of a pending
// start's has its reports refused: a stray copy's "stopped" does not clear
// the entry, and its "running" does not take over a pending start.
TEST_F(ServiceControllerTest, AStrayProcessCannotChangeTheEntry) {
  const qvtest::Environment stray = {{"QV_STATE_DIR", temp_.file("state")},
                                     {kServiceNameVariable, kName}};
  const std::string shaped = qvtest::binDir() + "/shaped_service";
  auto expectRefused = [&](const char* report) {
    ServiceEntry before, after;
    ASSERT_EQ(0, database_.read(kName, &before));
    EXPECT_EQ(3, qvtest::runToEnd({shaped, "foreground", report, "/bin/true"}, stray,
                                  temp_.path())
                     .code);
    ASSERT_EQ(0, database_.read(kName, &after));
    EXPECT_EQ(before.state, after.state);
    EXPECT_EQ(before.processId, after.processId);
    EXPECT_EQ(before.processStartTime, after.processStartTime);
    EXPECT_EQ(before.reports.size(), after.reports.size());
  };

  setShape("foreground", "entry");
  ASSERT_EQ(0, net("start", kLongWaitMillis).code);
  expectRefused("stopped");
  expectOneCopyNamed(true);
  ASSERT_EQ(0, net("stop").code);

  setShape("silent", "entry");
  qvtest::ChildProcess pending({qvtest::netProgram(), "start", kName}, environment(3000),
                               temp_.path());
  ASSERT_TRUE(qvtest::waitUntil([&] {
    ServiceEntry entry;
    return database_.read(kName, &entry) == 0 && entry.state == kServiceStartPending &&
           entry.processId != 0;
  }));
  expectRefused("running");
  EXPECT_EQ(2, pending.wait());
  EXPECT_EQ(kNotStarted + "System error 110 has occurred.\nConnection timed out\n",
            pending.out());
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
