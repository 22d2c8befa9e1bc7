// The stand-in net command's start when the program never reports itself
// running, cannot be recorded, or ends while it is looked at: nothing it
// launched is left running.

#include "platform/ServiceController.h"

#include <signal.h>
#include <sys/wait.h>

#include <sstream>

#include <gtest/gtest.h>

#include "FullDisk.h"
#include "LeftProcesses.h"
#include "ManagerProcess.h"
#include "platform/CommandLine.h"
#include "platform/ProcFs.h"
#include "platform/ProcessControl.h"

namespace quorvanta {
namespace platform {
namespace {

const char kName[] = "Never Reports";
const int kShortWaitMillis = 300;

class ServiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceEntry entry;
    entry.name = entry.displayName = kName;
    entry.commandLine = program_.commandLine();
    ASSERT_EQ(0, database_.create(entry));
  }

  qvtest::RunResult net(const std::string& verb) {
    return qvtest::runToEnd({qvtest::netProgram(), verb, kName},
                            {{"QV_STATE_DIR", temp_.file("state")},
                             {ServiceController::kTestStartWaitVariable,
                              std::to_string(kShortWaitMillis)}},
                            temp_.path());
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

// What the program leaves in its process group is ended with it, also once
// the program itself has ended: a copy forked into the background before
// the program exits, and one that ignores SIGTERM while the program dies of
// it.
TEST_F(ServiceControllerTest, FailedStartsEndWhatTheProgramLeavesInItsGroup) {
  const std::string sleep = program_.commandLine();
  const struct {
    const char* what;
    std::string script;
    const char* error;
  } cases[] = {
      {"forks and exits", sleep + " & exit 0", "System error 10 has occurred.\n"},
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
// read, which then fails with ESRCH: the start reports that the program
// ended before it reported itself running, and the entry is stopped.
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
    waitpid(programToEnd, nullptr, 0);
  }
}

TEST_F(ServiceControllerTest, AProgramEndingUnderTheReadOfItsFilesIsNotRunning) {
  qvtest::Subreaper reaper;  // the detached program comes back here to be reaped
  programWatched = &program_;
  setProcOpenedHookForTesting(&endTheProgramOnOpen);
  std::string out;
  EXPECT_NO_THROW(out = startInProcess());
  setProcOpenedHookForTesting(nullptr);
  EXPECT_NE(0, programToEnd) << "the read was never interrupted";
  EXPECT_EQ(std::string("The ") + kName + " service is starting.\nThe " + kName +
                " service could not be started.\nSystem error 10 has occurred.\n"
                "No child processes\n",
            out);
  expectStopped();
  EXPECT_TRUE(program_.copies().empty());
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
