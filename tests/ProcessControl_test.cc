#include "platform/ProcessControl.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ManagerProcess.h"
#include "platform/Process.h"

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

TEST(ProcessControlTest, LaunchDetachedRunsInItsOwnSession) {
  quorvanta::TempDir temp;
  std::string marker = temp.file("marker");
  long seen = 0;
  long pid = 0;
  int error = launchDetached(
      {"/bin/sh", "-c", "echo \"$QV_TEST_NAME|$(pwd)|$(ls /proc/self/fd | wc -l)\" > \"$0\"; exec sleep 60",
       marker},
      {{"QV_TEST_NAME", "a \"b\""}}, [&](long launched) { seen = launched; }, &pid);
  ASSERT_EQ(0, error);
  EXPECT_EQ(seen, pid);
  ASSERT_TRUE(qvtest::waitUntil([&] { return !qvtest::readFile(marker).empty(); }));
  // Our environment variable, working directory "/", and only 0, 1, 2 (plus
  // the one that ls opens) inherited.
  EXPECT_EQ("a \"b\"|/|4\n", qvtest::readFile(marker));
  EXPECT_NE(0u, processStartTime(pid));
  EXPECT_EQ(getsid(0) == getsid(pid), false);
  kill(static_cast<pid_t>(pid), SIGKILL);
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

  long pid = 0;
  ASSERT_EQ(0, launchDetached({"/bin/cp", "/proc/self/status", temp.file("detached")}, {},
                              [](long) {}, &pid));
  ASSERT_TRUE(qvtest::waitUntil([&] { return !signalLines(temp.file("detached")).empty(); }));
  EXPECT_EQ(clean, signalLines(temp.file("detached")));
}

TEST(ProcessControlTest, LaunchDetachedReportsAProgramThatCannotRun) {
  long pid = 0;
  bool called = false;
  int error = launchDetached({"/no/such/program"}, {}, [&](long) { called = true; }, &pid);
  EXPECT_EQ(ENOENT, error);
  EXPECT_EQ(0, pid);
  EXPECT_TRUE(called);  // the process existed until exec failed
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

TEST(ProcessControlTest, ProcessGroupAliveWhileAnyMemberRunsAndNotForAReusedPid) {
  const unsigned long long ownStart = processStartTime(getpid());
  EXPECT_TRUE(processGroupAlive(getpid(), ownStart));
  EXPECT_FALSE(processGroupAlive(getpid(), ownStart + 1)) << "the pid was reused";

  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the process left behind comes back here
  quorvanta::TempDir temp;
  const std::string left = temp.file("left");
  long leader = 0;
  unsigned long long leaderStart = 0;
  ASSERT_EQ(0, runShellInOwnGroup("sleep 600 & echo $! > " + shellQuoted(left), [&](long pid) {
              leader = pid;
              leaderStart = processStartTime(pid);
              return true;
            }));
  EXPECT_EQ(0u, processStartTime(leader)) << "the leader has ended";
  EXPECT_TRUE(processGroupAlive(leader, leaderStart)) << "a member it left still runs";

  const pid_t member = static_cast<pid_t>(std::stol(qvtest::readFile(left)));
  kill(member, SIGKILL);
  waitpid(member, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_FALSE(processGroupAlive(leader, leaderStart));
}

// A group leader that leaves one member behind and ends; the member runs as
// uid, or ends at once and stays a zombie. The leader's start time is read
// while it runs.
struct LeftMember {
  pid_t leader;
  unsigned long long leaderStart;
  pid_t member;
};

LeftMember leaveMember(uid_t uid, bool zombie) {
  int go[2];
  int told[2];
  EXPECT_EQ(0, pipe(go));
  EXPECT_EQ(0, pipe(told));
  pid_t leader = fork();
  if (leader == 0) {
    close(go[1]);
    close(told[0]);
    setpgid(0, 0);
    pid_t member = fork();
    if (member == 0) {
      close(go[0]);
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
      // Told only once it runs as that user.
      const pid_t self = getpid();
      if (write(told[1], &self, sizeof self) != sizeof self) _exit(1);
      close(told[1]);
      if (zombie) _exit(0);
      pause();
      _exit(0);
    }
    close(told[1]);
    if (member < 0) _exit(1);
    char byte;
    if (read(go[0], &byte, 1) < 0) _exit(1);
    _exit(0);  // the member is left to the subreaper, unreaped
  }
  close(go[0]);
  close(told[1]);
  LeftMember left = {leader, 0, -1};
  EXPECT_EQ(static_cast<ssize_t>(sizeof left.member), read(told[0], &left.member, sizeof left.member));
  left.leaderStart = processStartTime(leader);
  close(go[1]);
  close(told[0]);
  waitpid(leader, nullptr, 0);
  return left;
}

// Once the leader has ended, another user can make a group of the same id
// (a process that gets the freed pid leads a group and leaves a member in
// it): such a group, or one left with only a zombie, is not the script's.
TEST(ProcessControlTest, ProcessGroupAliveOnlyForARunningMemberOfThisUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a member as another user";
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const struct {
    uid_t uid;
    bool zombie;
    bool alive;
  } cases[] = {{0, false, true}, {65534, false, false}, {0, true, false}};
  for (const auto& c : cases) {
    LeftMember left = leaveMember(c.uid, c.zombie);
    ASSERT_GT(left.member, 0);
    ASSERT_NE(0u, left.leaderStart);
    if (c.zombie) {
      siginfo_t info;
      waitid(P_PID, static_cast<id_t>(left.member), &info, WEXITED | WNOWAIT);
    }
    EXPECT_EQ(c.alive, processGroupAlive(left.leader, left.leaderStart))
        << "member uid " << c.uid << (c.zombie ? ", a zombie" : "");
    kill(left.member, SIGKILL);
    waitpid(left.member, nullptr, 0);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
