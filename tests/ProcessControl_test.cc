#include "platform/ProcessControl.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "LeftProcesses.h"
#include "ManagerProcess.h"
#include "platform/ProcFs.h"
#include "platform/Process.h"
#include "platform/ProcessTree.h"

namespace quorvanta {
namespace platform {
namespace {

TEST(ProcessControlTest, RunProgramGivesTheExitCode) {
  EXPECT_EQ(0, runProgram({"/bin/true"}));
  EXPECT_EQ(3, runProgram({"/bin/sh", "-c", "exit 3"}));
  EXPECT_EQ(127, runProgram({"no-such-program-on-the-path"}));  // no PATH search
  EXPECT_EQ(-1, runProgram({"/bin/sh", "-c", "kill -9 $$"}));
  EXPECT_EQ(-1, runProgram({}));
}

TEST(ProcessControlTest, RunProgramPassesEachArgumentUnchanged) {
  quorvanta::TempDir temp;
  std::string out = temp.file("args");
  std::string odd = "Quorvanta \"Agent\" $(touch x) ; `y` *";
  ASSERT_EQ(0, runProgram({"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, odd, ""}));
  EXPECT_EQ(odd + "||", qvtest::readFile(out));
}

// Output and error are kept, up to the limit; a process left behind holding
// them does not make the caller wait for it.
TEST(ProcessControlTest, RunProgramWithOutputKeepsWhatItWrote) {
  qvtest::Subreaper reaper;  // ends the sleep left behind whatever happens
  std::string output;
  EXPECT_EQ(3, runProgramWithOutput({"/bin/sh", "-c", "echo out; echo err >&2; sleep 60 & echo $!; exit 3"},
                                    4096, &output));
  ASSERT_EQ(0u, output.find("out\nerr\n")) << output;
  long leftBehind = atol(output.substr(8).c_str());
  EXPECT_NE(0u, processStartTime(leftBehind)) << "returned while it still runs";
  kill(static_cast<pid_t>(leftBehind), SIGKILL);

  EXPECT_EQ(0, runProgramWithOutput({"/bin/echo", "0123456789"}, 4, &output));
  EXPECT_EQ("0123", output);
  EXPECT_EQ(127, runProgramWithOutput({"/no/such/program"}, 4096, &output));
  EXPECT_EQ("", output);
}

TEST(ProcessControlTest, OwnProgramDirectoryHoldsThisTest) {
  std::string path;
  ASSERT_EQ(0, ownProgramPath(&path));
  EXPECT_EQ(0, access(path.c_str(), X_OK));
  EXPECT_EQ(path.substr(0, path.find_last_of('/')), ownProgramDirectory());
}

TEST(ProcessControlTest, ProcessStartTimeTellsLiveProcesses) {
  EXPECT_NE(0u, processStartTime(getpid()));
  EXPECT_EQ(0u, processStartTime(0));
  EXPECT_EQ(0u, processStartTime(-5));
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_TRUE(qvtest::waitUntil([&] { return processStartTime(child) == 0; }));  // a zombie
  waitpid(child, nullptr, 0);
}

// This thread blocks SIGTERM and SIGUSR1 and the process ignores SIGPIPE, as
// the manager's do in service mode, for the life of the object.
class ServiceModeSignals {
 public:
  ServiceModeSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask_);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe_);
  }
  ~ServiceModeSignals() {
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }

 private:
  sigset_t oldMask_;
  struct sigaction oldPipe_;
};

// The signal lines of a copy of a child's /proc/self/status.
std::string signalLines(const std::string& statusCopy) {
  std::istringstream status(qvtest::readFile(statusCopy));
  std::string lines;
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "SigBlk") == 0 || line.compare(0, 6, "SigIgn") == 0) lines += line + "\n";
  }
  return lines;
}

// Each way of starting a child gives it an empty signal mask, no ignored
// signal and standard input from /dev/null. The status is copied by cp, not
// read through a shell: a shell empties its own mask when it starts.
TEST(ProcessControlTest, ChildrenStartWithCleanSignalsAndNoInput) {
  quorvanta::TempDir temp;
  const std::string clean = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
  ServiceModeSignals serviceMode;

  ASSERT_EQ(0, runProgram({"/bin/cp", "/proc/self/status", temp.file("program")}));
  EXPECT_EQ(clean, signalLines(temp.file("program")));
  ASSERT_EQ(0, runProgram({"/bin/sh", "-c", "readlink /proc/self/fd/0 > \"$0\"", temp.file("input")}));
  EXPECT_EQ("/dev/null\n", qvtest::readFile(temp.file("input")));

  ASSERT_EQ(0, runShell("cp /proc/self/status " + shellQuoted(temp.file("shell"))));
  EXPECT_EQ(clean, signalLines(temp.file("shell")));

  ProcessTree tree;
  ASSERT_EQ(0, tree.launch({"/bin/cp", "/proc/self/status", temp.file("detached")}, {},
                           [](long) { return true; }));
  ASSERT_TRUE(qvtest::waitUntil([&] { return !signalLines(temp.file("detached")).empty(); }));
  EXPECT_EQ(clean, signalLines(temp.file("detached")));
}

TEST(ProcessControlTest, RunShellInOwnGroupRunsAGroupLeaderOnlyOnceAccepted) {
  quorvanta::TempDir temp;
  const std::string marker = temp.file("marker");
  const std::string command =
      "echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\" > " + shellQuoted(marker) + "; exit 3";
  long started = 0;
  EXPECT_EQ(3, runShellInOwnGroup(command, [&](long pid) {
              started = pid;
              return true;
            }));
  EXPECT_EQ(std::to_string(started) + " " + std::to_string(started) + "\n",
            qvtest::readFile(marker)) << "the shell leads its own group";

  unlink(marker.c_str());
  EXPECT_EQ(-1, runShellInOwnGroup(command, [](long) { return false; }));
  EXPECT_NE(0, access(marker.c_str(), F_OK)) << "a refused command never runs";
}

// A process is signalled only under the start time it started at: one
// that has taken over the id is left alone, and nothing is sent once it has
// ended.
TEST(ProcessControlTest, SignalProcessLeavesAReusedIdAlone) {
  pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(other, 0);
  ASSERT_TRUE(qvtest::waitUntil([&] { return processStartTime(other) != 0; }));
  const unsigned long long started = processStartTime(other);
  EXPECT_FALSE(signalProcess(other, started + 1, SIGKILL));
  EXPECT_FALSE(signalProcess(0, 0, SIGKILL));
  EXPECT_EQ(started, processStartTime(other)) << "still running";
  EXPECT_TRUE(signalProcess(other, started, SIGKILL));
  int status = 0;
  ASSERT_EQ(other, waitpid(other, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(signalProcess(other, started, SIGKILL));
}

// A process that ends, and is reaped, between the open of its stat file and
// the read gives ESRCH on the read: it is not running, and nothing throws.
pid_t endsUnderTheRead = 0;
bool endedUnderTheRead = false;

void endTheProcessOnOpen(const std::string& relativePath) {
  if (relativePath != std::to_string(endsUnderTheRead) + "/stat") return;
  kill(endsUnderTheRead, SIGKILL);
  waitpid(endsUnderTheRead, nullptr, 0);
  endedUnderTheRead = true;
}

TEST(ProcessControlTest, AProcessEndingUnderTheReadOfItsStatIsNotRunning) {
  endsUnderTheRead = fork();
  if (endsUnderTheRead == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(endsUnderTheRead, 0);
  ASSERT_NE(0u, processStartTime(endsUnderTheRead));
  setProcOpenedHookForTesting(&endTheProcessOnOpen);
  unsigned long long startTime = 1;
  EXPECT_NO_THROW(startTime = processStartTime(endsUnderTheRead));
  setProcOpenedHookForTesting(nullptr);
  EXPECT_TRUE(endedUnderTheRead);
  EXPECT_EQ(0u, startTime);
  if (!endedUnderTheRead) {
    kill(endsUnderTheRead, SIGKILL);
    waitpid(endsUnderTheRead, nullptr, 0);
  }
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
