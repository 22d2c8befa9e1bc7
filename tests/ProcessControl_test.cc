#include "platform/ProcessControl.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ManagerProcess.h"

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

TEST(ProcessControlTest, LaunchDetachedReportsAProgramThatCannotRun) {
  long pid = 0;
  bool called = false;
  int error = launchDetached({"/no/such/program"}, {}, [&](long) { called = true; }, &pid);
  EXPECT_EQ(ENOENT, error);
  EXPECT_EQ(0, pid);
  EXPECT_TRUE(called);  // the process existed until exec failed
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
