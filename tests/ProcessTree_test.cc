// A program launched detached with every process it makes: what the program
// starts with, which processes are the tree's (a daemon's final process in a
// session of its own among them), and that ending the tree leaves nothing.

#include "platform/ProcessTree.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "LeftProcesses.h"
#include "ManagerProcess.h"
#include "platform/CommandLine.h"
#include "platform/ProcessControl.h"

namespace quorvanta {
namespace platform {
namespace {

bool accept(long) { return true; }

// Descriptors open in this process.
size_t openDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Whether the process is gone, not even left a zombie.
bool gone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// A daemon in the given shape (tests/tools/shaped_service) whose final
// process runs as program.
std::vector<std::string> daemon(const char* shape, const qvtest::UniqueSleep& program) {
  std::vector<std::string> argv = {qvtest::binDir() + "/shaped_service", shape, "entry"};
  for (const std::string& word : program.argv()) argv.push_back(word);
  return argv;
}

TEST(ProcessTreeTest, LaunchRunsTheProgramDetached) {
  quorvanta::TempDir temp;
  std::string marker = temp.file("marker");
  long seen = 0;
  ProcessTree tree;
  ASSERT_EQ(0, tree.launch({"/bin/sh", "-c",
                            "echo \"$QV_TEST_NAME|$(pwd)|$(ls /proc/self/fd | wc -l)\" > \"$0\"; "
                            "exec sleep 60",
                            marker},
                           {{"QV_TEST_NAME", "a \"b\""}}, [&](long launched) {
                             seen = launched;
                             return true;
                           }));
  EXPECT_EQ(seen, tree.program());
  ASSERT_TRUE(qvtest::waitUntil([&] { return !qvtest::readFile(marker).empty(); }));
  // Our environment variable, working directory "/", and only 0, 1, 2 (plus
  // the one that ls opens) inherited.
  EXPECT_EQ("a \"b\"|/|4\n", qvtest::readFile(marker));
  EXPECT_EQ(seen, getsid(static_cast<pid_t>(seen))) << "leads a session of its own";
  EXPECT_TRUE(tree.holds(seen, processStartTime(seen)));
  EXPECT_TRUE(tree.end(0));
  EXPECT_TRUE(gone(seen));
}

// A new process that dies before its go byte: the write of the byte still
// has our reader, so it neither fails nor raises SIGPIPE here; the launch
// counts as started and the tree ends with the process.
TEST(ProcessTreeTest, AProcessThatDiesBeforeItsGoByteCountsAsStarted) {
  struct sigaction before;
  struct sigaction deflt = {};
  deflt.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &deflt, &before);
  long seen = 0;
  ProcessTree tree;
  EXPECT_EQ(0, tree.launch({"/bin/true"}, {}, [&](long launched) {
    seen = launched;
    kill(static_cast<pid_t>(launched), SIGKILL);
    return qvtest::waitUntil([&] { return gone(launched); });
  }));
  EXPECT_EQ(seen, tree.program());
  EXPECT_TRUE(qvtest::waitUntil([&] { return !tree.runs(); }));
  sigaction(SIGPIPE, &before, nullptr);
}

TEST(ProcessTreeTest, LaunchReportsAProgramThatCannotRun) {
  bool called = false;
  ProcessTree tree;
  EXPECT_EQ(ENOENT, tree.launch({"/no/such/program"}, {}, [&](long) { return called = true; }));
  EXPECT_EQ(0, tree.program());
  EXPECT_TRUE(called);  // the process existed until exec failed
  EXPECT_FALSE(tree.runs());
}

// A hook that refuses the launch (its record could not be written) or
// throws: the new process ends before the program starts, and no
// descriptor of the launch stays open.
TEST(ProcessTreeTest, AHookThatRefusesOrThrowsRunsNothing) {
  quorvanta::TempDir temp;
  const std::string marker = temp.file("marker");
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "refuses");
    const size_t before = openDescriptors();
    long seen = 0;
    ProcessTree tree;
    auto launch = [&] {
      return tree.launch({"/bin/sh", "-c", "echo ran > \"$0\"", marker}, {}, [&](long launched) {
        seen = launched;
        if (throws) throw std::runtime_error("no record");
        return false;
      });
    };
    if (throws) {
      EXPECT_THROW(launch(), std::runtime_error);
    } else {
      EXPECT_EQ(ECANCELED, launch());
    }
    EXPECT_EQ(before, openDescriptors());
    ASSERT_GT(seen, 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return gone(seen); }, 5000)) << "the new process waits";
    EXPECT_EQ(0, tree.program());
    EXPECT_NE(0, access(marker.c_str(), F_OK)) << "the program never ran";
  }
}

// A daemon: the first process exits at once, and the final one lives in a
// session of its own, below no process of the start but the keeper. It is
// the tree's; other processes and a reused id are not. Once released, it
// runs on outside the tree.
TEST(ProcessTreeTest, HoldsADaemonInASessionOfItsOwn) {
  qvtest::Subreaper reaper;  // the released daemon comes back here
  quorvanta::TempDir temp;
  qvtest::UniqueSleep program;
  qvtest::ChildProcess other(program.argv(), {}, temp.path());
  ProcessTree tree;
  ASSERT_EQ(0, tree.launch(daemon("silent", program), {}, accept));
  const long first = tree.program();
  std::vector<long> copies;
  ASSERT_TRUE(qvtest::waitUntil([&] {
    copies = program.copies();
    return copies.size() == 2 && gone(first);
  }));
  const long daemon = copies[0] == other.pid() ? copies[1] : copies[0];
  const unsigned long long started = processStartTime(daemon);
  EXPECT_NE(first, getsid(static_cast<pid_t>(daemon))) << "a session of its own";
  EXPECT_TRUE(tree.runs());
  EXPECT_TRUE(tree.holds(daemon, started));
  EXPECT_FALSE(tree.holds(daemon, started + 1));
  EXPECT_FALSE(tree.holds(other.pid(), processStartTime(other.pid())));
  EXPECT_FALSE(tree.holds(getpid(), processStartTime(getpid())));

  tree.release();
  EXPECT_FALSE(tree.runs());
  EXPECT_FALSE(tree.holds(daemon, started));
  EXPECT_EQ(started, processStartTime(daemon)) << "runs on";
}

// Ending the tree reaches a daemon in another session, what ignores SIGTERM
// (SIGKILL after the grace) and what the tree goes on making while it is
// ended, and leaves no zombie; a tree whose program has ended with nothing
// left no longer runs.
TEST(ProcessTreeTest, EndLeavesNothingOfTheTree) {
  qvtest::UniqueSleep program;
  const std::string sleep = program.commandLine();
  const struct {
    const char* what;
    std::vector<std::string> argv;
    size_t copies;  // at least
  } cases[] = {
      {"daemon", daemon("silent", program), 1},
      {"ignores SIGTERM",
       {"/bin/sh", "-c", "trap '' TERM; " + sleep + " & " + sleep + " & wait"},
       2},
      {"goes on making processes",
       {"/bin/sh", "-c", "trap '' TERM; while :; do " + sleep + " & done"},
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessTree tree;
    ASSERT_EQ(0, tree.launch(c.argv, {}, accept));
    std::vector<long> copies;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (copies = program.copies()).size() >= c.copies; }));
    EXPECT_TRUE(tree.end(100));
    EXPECT_FALSE(tree.runs());
    for (long copy : copies) EXPECT_TRUE(gone(copy)) << copy;
    EXPECT_EQ(0u, program.copies().size());
    EXPECT_TRUE(gone(tree.program()));
  }

  ProcessTree ends;
  ASSERT_EQ(0, ends.launch({"/bin/sh", "-c", "exit 1"}, {}, accept));
  EXPECT_TRUE(qvtest::waitUntil([&] { return !ends.runs(); }));
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
