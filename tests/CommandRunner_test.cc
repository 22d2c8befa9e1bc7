/*
 * Runs real shell commands through runShellCommand and runRemoteCommand and checks their output,
 * limits, clean-up and logging. A test builds a command from a text and an optional mode, then
 * compares the trimmed output or the exception. Tests about killing let the shell write process
 * ids to files in a temporary directory and watch for those processes to disappear. The limits are
 * process-wide, so the fixture saves and restores them. The commands need a Linux system with
 * /proc and the usual tools.
 */
#include "lib/win32/metrics/CommandRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ManagerProcess.h"
#include "MetricTestSupport.h"
#include "RecordingLogger.h"
#include "TempDir.h"
#include "platform/ProcessControl.h"

namespace quorvanta {
namespace {

MetricCommand shellCommand(const std::vector<std::string>& args) {
  return metricCommand("host", "run", args);
}

// Without a mode the command has one argument, which is not the same as passing an empty mode.
std::string run(const std::string& command, const std::string& mode = "") {
  std::vector<std::string> args = {command};
  if (!mode.empty()) args.push_back(mode);
  std::unique_ptr<ResultInfo> result(runShellCommand(shellCommand(args)));
  return result->getValue();
}

template <typename ExceptionType>
void expectRunFails(const std::string& command, const std::string& text) {
  expectThrows<ExceptionType>([&] { run(command); }, text, command);
}

// A start time of 0 stands for a process that does not exist.
bool gone(long pid) { return platform::processStartTime(pid) == 0; }

// The shell may still be about to write the file, so this waits for some content. If the file
// stays empty the result is 0, which is no usable process id.
long pidIn(const TempDir& dir, const std::string& name) {
  std::string text;
  qvtest::waitUntil([&] { return !(text = dir.read(name)).empty(); });
  return std::atol(text.c_str());
}

class CommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = commandLimits(); }
  void TearDown() override { setCommandLimits(saved_); }

  // Shortens the time limit and by default leaves the output limit at 1 MiB, so that a test of the
  // time limit does not run into the other one.
  void limitTo(int millis, size_t bytes = 1 << 20) {
    platform::ShellLimits limits;
    limits.timeoutMillis = millis;
    limits.maxOutputBytes = bytes;
    setCommandLimits(limits);
  }

  platform::ShellLimits saved_;
  TempDir dir_;
};

TEST_F(CommandRunnerTest, AnswersTheTrimmedOutputOfBothStreams) {
  // In the row with the zero byte the output is ab, a zero byte, cd, 125 zeros and xy. The first
  // 127-byte piece takes 5 bytes and 122 zeros and is cut to "ab"; the remaining 3 zeros and xy
  // follow whole, giving ab000xy.
  struct Case {
    const char* command;
    std::string output;
  } cases[] = {
      {"echo hello", "hello"},
      {"printf '  word \\r\\n'", "word"},
      {"echo out; echo err >&2; exit 3", "out\nerr"},  // exit code not consulted
      {"echo h\xc3\xa9", "h\xc3\xa9"},                 // bytes from 128 up stay at the end
      {"printf 'caf\\351\\n'", "caf\xe9"},             // whether UTF-8 or not
      {"printf 'x\\177\\t\\001\\037 \\n'", "x"},     // controls, DEL and blanks go
      {"printf 'ab\\000cd'; printf '%0125d' 0; printf 'xy'",
       "ab000xy"},                                // a zero byte cuts its 127-byte piece
      {"read line; echo \"read:$?\"", "read:1"},  // standard input is /dev/null
      {"echo \"a  b\" 'c'; echo $((1+2))", "a  b c\n3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.output, run(c.command)) << c.command;
  EXPECT_EQ("x", run("echo x", "wait"));
  EXPECT_EQ("x", run("echo x", "anything but nowait"));
}

TEST_F(CommandRunnerTest, LongOutputIsJoinedWhole) {
  // More than a pipe holds by default on Linux, so the runner must read while the command writes;
  // waiting for its exit first would block both.
  EXPECT_EQ(std::string(300000, 'a'), run("head -c 300000 /dev/zero | tr '\\0' a"));
}

TEST_F(CommandRunnerTest, EmptyOutputAndMissingArgumentFail) {
  expectRunFails<ProcessingException>("true", "command returns no output");
  // Output that is empty after trimming is treated like no output.
  expectRunFails<ProcessingException>("printf '  \\r\\n\\n'", "command returns no output");
  expectThrows<InvalidArgException>([] { runShellCommand(shellCommand({})); }, "Agrument missing.");
}

TEST_F(CommandRunnerTest, TheShellStartsClean) {
  // A descriptor without close-on-exec and a blocked and an ignored signal
  // in the caller reach no command.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 leaves close-on-exec off on the new descriptor, so 47 would be inherited unless the
  // runner closes it. The high number is easy to spot in the listing.
  ASSERT_GE(dup2(leaked, 47), 0);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &usr1, &before);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe;
  sigaction(SIGPIPE, &ignore, &oldPipe);

  std::string descriptors = run("ls /proc/self/fd | tr '\\n' ' '");
  std::string signals = run("grep -E '^Sig(Blk|Ign)' /proc/self/status");
  std::string group = run("ps -o pid= -o pgid= -p $$");

  // The caller's signal state is restored before the checks, so a failed assertion cannot leave it
  // changed for later tests.
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(47);
  close(leaked);
  EXPECT_EQ("0 1 2 3", descriptors);  // 3: the directory that ls reads
  EXPECT_EQ("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000", signals);
  std::istringstream ids(group);
  long pid = 0, pgid = 0;
  ASSERT_TRUE(static_cast<bool>(ids >> pid >> pgid)) << "ps named no process and group: " << group;
  EXPECT_GT(pid, 0) << group;
  EXPECT_EQ(pid, pgid);  // the shell leads a process group of its own
}

TEST_F(CommandRunnerTest, TimeLimitKillsTheCommandWithItsChildren) {
  limitTo(2000);  // long enough for a loaded machine to start both
  std::string pids = dir_.file("pids");
  auto started = std::chrono::steady_clock::now();
  // The shell appends its own id after its child's, and the ids are read back in that order. The
  // final wait keeps the shell alive beside its child, and the early output does not save the
  // request from failing.
  expectRunFails<ProcessingException>(
      "echo early; sleep 60 & echo $! > '" + pids + "'; echo $$ >> '" + pids + "'; wait",
      "Command timed out.");
  // Half the length of the sleep: passing means that the runner did not wait for the child to
  // finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  std::istringstream ids(dir_.read("pids"));
  long child = 0, shell = 0;
  ids >> child >> shell;
  ASSERT_GT(child, 0);
  // Polled, because the orphaned child is reaped by another process, perhaps after the runner has
  // answered.
  EXPECT_TRUE(qvtest::waitUntil([&] { return gone(child) && gone(shell); }));
}

TEST_F(CommandRunnerTest, ACommandThatNeverWritesIsKilledToo) {
  limitTo(200);
  // exec replaces the shell, so a single silent process remains, and a limit checked only when
  // output arrives would not end it.
  expectRunFails<ProcessingException>("exec sleep 60", "Command timed out.");
}

TEST_F(CommandRunnerTest, AProcessOutsideTheGroupHoldingThePipeDoesNotHoldTheRequest) {
  limitTo(2000);
  // setsid leaves the process group: killing the group misses it, and its
  // copy of the pipe stays open. The runner gives the pipe up all the same.
  expectRunFails<ProcessingException>(
      "setsid sleep 60 & echo $! > '" + dir_.file("pid") + "'; echo started", "Command timed out.");
  long escaped = pidIn(dir_, "pid");
  ASSERT_GT(escaped, 0);
  // The runner cannot reach this process, so the test ends it instead of leaving it for the rest
  // of its minute.
  kill(static_cast<pid_t>(escaped), SIGKILL);
}

TEST_F(CommandRunnerTest, OutputLimitIsOneMebibyte) {
  // Exactly 1048576 bytes pass and one more fails. yes would write without end, so the limit has
  // to act during the run, not after it.
  EXPECT_EQ(size_t{1} << 20, run("head -c 1048576 /dev/zero | tr '\\0' a").size());
  expectRunFails<ProcessingException>("head -c 1048577 /dev/zero | tr '\\0' a",
                                      "Command output too large.");
  expectRunFails<ProcessingException>("yes flood", "Command output too large.");
}

TEST_F(CommandRunnerTest, OutputEndingWhileTheShellRunsEndsTheShell) {
  // The shell closes its output and would sleep on: the runner answers at
  // once and ends it, as the output is complete. (It sleeps as itself, so
  // that ending it leaves no child of its own behind.)
  std::string pid = dir_.file("pid");
  // Closing both streams gives the runner end of file while the process lives on.
  EXPECT_EQ("done", run("echo $$ > '" + pid + "'; echo done; exec >&- 2>&-; exec sleep 60"));
  // Checked without polling: the process must already be ended and reaped when the answer comes.
  EXPECT_TRUE(gone(pidIn(dir_, "pid")));
}

TEST_F(CommandRunnerTest, NowaitAnswersAtOnceAndLeavesNoZombie) {
  std::string marker = dir_.file("marker");
  // The sleep lets the command outlast the answer. It then records where its output goes, and
  // "lost" must not appear in the result.
  EXPECT_EQ("OK", run("sleep 0.2; out=$(readlink /proc/$$/fd/1); echo \"$out\" > '" + marker +
                          "'; echo lost",
                      "nowait"));
  ASSERT_TRUE(qvtest::waitUntil([&] { return !dir_.read("marker").empty(); }));
  EXPECT_EQ("/dev/null\n", dir_.read("marker"));
  // Nothing of ours is left to reap: the command was not our child.
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST_F(CommandRunnerTest, ACommandThatCannotBeOneArgumentIsNotStarted) {
  RecordingLogger logger;
  ScopedLogger installed(&logger);
  // The length 8 keeps the zero byte in the text. A program argument ends at a zero byte, so the
  // command cannot be passed on whole.
  expectRunFails<ProcessingException>(std::string("echo a\0b", 8), "");
  EXPECT_TRUE(logger.has("ERROR", "Failed to create process for '/bin/sh -c 'echo a"));
}

TEST_F(CommandRunnerTest, LogLinesMaskPasswords) {
  RecordingLogger logger;
  ScopedLogger installed(&logger);
  MetricCommand command = shellCommand({"echo password=secret"});
  // A password in the metric name shows that this text is masked as well as the command line.
  command.metric_ = "host password=hidden";
  // Masking is for the log; the caller gets the real output. The logged length 15 is also that of
  // the unmasked text, password=secret.
  EXPECT_EQ("password=secret", runRemoteCommand(command));
  EXPECT_TRUE(logger.has("DEBUG", "About to Run remote command [host password=****]"));
  EXPECT_TRUE(logger.has("DEBUG",
                         "Run remote command [/bin/sh -c 'echo password=****] Result [15] "
                         "[password=****]..."));
  EXPECT_TRUE(logger.has("DEBUG", "Run remote command [host password=****] Result [15]..."));
  EXPECT_EQ(std::string::npos, logger.all().find("secret"));
  EXPECT_EQ(std::string::npos, logger.all().find("hidden"));
}

TEST_F(CommandRunnerTest, ConcurrentRunsKeepTheirOwnOutput) {
  std::vector<std::string> outputs(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outputs.size(); ++i) {
    // i is copied because the loop goes on changing it. Each thread writes its own element and the
    // vector is not resized meanwhile, so no lock is needed.
    threads.emplace_back([&outputs, i] {
      // Delays of 0.00 to 0.07 seconds make the runs overlap, so output that strayed to another
      // run would show up in the comparison.
      outputs[i] = run("sleep 0.0" + std::to_string(i) + "; echo " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(std::to_string(i), outputs[i]);
}

}  // namespace
}  // namespace quorvanta
