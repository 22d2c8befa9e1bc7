#include "lib/win32/metrics/ProcMetrics.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ManagerProcess.h"
#include "OtherUser.h"
#include "MetricTestSupport.h"
#include "RecordingLogger.h"
#include "TempDir.h"
#include "lib/win32/metrics/ProcInfoMetrics.h"
#include "platform/ProcFs.h"

namespace quorvanta {
namespace {

std::string ownAccount() { return getpwuid(geteuid())->pw_name; }

// The fields of /proc/<pid>/stat after the command name, read on their own.
std::vector<long long> statFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<long long> fields = {0, 0, 0};  // so that fields[n] is field n
  std::string field;
  while (rest >> field) fields.push_back(std::atoll(field.c_str()));
  return fields;
}

long long statusKib(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + ":") == 0)
      return std::atoll(line.c_str() + name.size() + 1);
  }
  return -1;
}

long long ioValue(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == name + ":") return value;
  }
  return -1;
}

// Processes of a program of our own name: a copy of the shell that first
// spends some processor time, then waits on standard input until the test
// ends.
class ProbeProcesses {
 public:
  ProbeProcesses(const TempDir& dir, const std::string& name) : program_(dir.file(name)) {
    std::filesystem::copy_file("/bin/sh", program_);
    chmod(program_.c_str(), 0755);
  }
  ~ProbeProcesses() {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts one; it writes its marker once its work is done.
  pid_t start(const std::string& marker = "/dev/null") {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[0], 0);
      close(fds[1]);
      execl(program_.c_str(), program_.c_str(), "-c",
            "i=0; while [ $i -lt 30000 ]; do i=$((i+1)); done; echo > \"$0\"; read line",
            marker.c_str(), nullptr);
      _exit(127);
    }
    close(fds[0]);
    pids_.push_back(pid);
    return pid;
  }

  // Replaces the calling process by the program, run as path (the program
  // or a link to it), waiting on a pipe that it holds open itself.
  static void become(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) _exit(126);
    dup2(fds[0], 0);
    execl(path.c_str(), path.c_str(), "-c", "read line", nullptr);
    _exit(127);
  }

  // Starts one as root through path.
  pid_t startAs(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) become(path);
    pids_.push_back(pid);
    return pid;
  }

  // Waits until the process has written its marker and sleeps in its read.
  static bool settled(pid_t pid, const std::string& marker) {
    return qvtest::waitUntil([&] {
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return std::filesystem::exists(marker) && text.size() > text.rfind(')') + 2 &&
             text[text.rfind(')') + 2] == 'S';
    });
  }

 private:
  std::string program_;
  std::vector<pid_t> pids_;
};

class ProcGroupsTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::setProcRoot(""); }

  ProcMetrics proc_;
  ProcInfoMetrics info_;
  TempDir dir_;
};

TEST_F(ProcGroupsTest, CountsRunningProcessesByNameAndUser) {
  ProbeProcesses probes(dir_, "qvprobe");
  for (int i = 0; i < 3; ++i) ASSERT_GT(probes.start(), 0);
  ASSERT_TRUE(qvtest::waitUntil([&] { return answer(proc_, "num", {"qvprobe"}) == "3"; }));
  EXPECT_EQ("3", answer(proc_, "num", {"QVPROBE"}));
  EXPECT_EQ("3", answer(proc_, "num", {"qvprobe", ownAccount()}));
  EXPECT_EQ("3", answer(proc_, "num", {"qvprobe", ""}));
  EXPECT_EQ("0", answer(proc_, "num", {"qvprobe", "no-such-account"}));
  EXPECT_EQ("0", answer(proc_, "num", {"qvprob"}));
  EXPECT_EQ("0", answer(proc_, "num", {dir_.file("qvprobe")}));  // the base name only
  EXPECT_LT(3, std::stoi(answer(proc_, "num", {"", ownAccount()})));
  EXPECT_LT(3, std::stoi(answer(proc_, "num")));
}

TEST_F(ProcGroupsTest, OtherFunctionsOfProcAreUnsupported) {
  for (const char* function : {"mem", "cpu", "Num", ""}) {
    expectFailure<UnsupportedException>(proc_, function, {}, "Command unsupported.");
  }
  EXPECT_EQ("proc", proc_.getName());
  EXPECT_EQ("proc_info", info_.getName());
}

TEST_F(ProcGroupsTest, AttributesOfARunningProcessAgreeWithProc) {
  ProbeProcesses probes(dir_, "qvinfo");
  pid_t pid = probes.start(dir_.file("marker"));
  ASSERT_TRUE(ProbeProcesses::settled(pid, dir_.file("marker")));
  std::vector<long long> stat = statFields(pid);
  const long long ticks = sysconf(_SC_CLK_TCK);

  EXPECT_EQ(std::to_string(statusKib(pid, "VmSize")), answer(info_, "", {"qvinfo"}));
  EXPECT_EQ(std::to_string(statusKib(pid, "VmSize")),
            answer(info_, "", {"qvinfo", "vmsize", "max"}));
  EXPECT_EQ(std::to_string(statusKib(pid, "VmRSS")), answer(info_, "", {"qvinfo", "wkset"}));
  EXPECT_EQ(std::to_string(stat[10] + stat[12]), answer(info_, "", {"qvinfo", "pf"}));
  EXPECT_EQ(std::to_string(stat[14] * 1000 / ticks), answer(info_, "", {"QVINFO", "utime"}));
  EXPECT_EQ(std::to_string(stat[15] * 1000 / ticks),
            answer(info_, "", {"qvinfo", "ktime", "", ""}));
  EXPECT_EQ(std::to_string(ioValue(pid, "rchar")), answer(info_, "", {"qvinfo", "io_read_b"}));
  EXPECT_EQ(std::to_string(ioValue(pid, "syscw")), answer(info_, "", {"qvinfo", "io_write_op"}));
  EXPECT_EQ("0", answer(info_, "", {"qvinfo", "io_other_b"}));
  EXPECT_EQ(std::to_string(statusKib(pid, "VmSize")),
            answer(info_, "any function", {"qvinfo", "vmsize", "min", ownAccount()}));

  // One process is measured: every type folds the one value.
  std::string utime = answer(info_, "", {"qvinfo", "utime"});
  for (const char* type : {"min", "max", "avg", "sum"}) {
    EXPECT_EQ(utime, answer(info_, "", {"qvinfo", "utime", type})) << type;
  }
}

TEST_F(ProcGroupsTest, AttributeErrors) {
  ProbeProcesses probes(dir_, "qverr");
  const pid_t pid = probes.start(dir_.file("marker"));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ProbeProcesses::settled(pid, dir_.file("marker")));  // runs as "qverr" by now
  RecordingLogger logger;
  ScopedLogger installed(&logger);
  const std::string notFound =
      "Failed to process attribute...could not open or find process or user does not match.";

  expectFailure<InvalidArgException>(info_, "", {}, "Wrong number of agruments.");
  expectFailure<InvalidArgException>(info_, "", {"qverr", "size"}, "Unsupported attribute");
  EXPECT_TRUE(logger.has("ERROR", "Attribute:size"));
  logger.clear();
  expectFailure<InvalidArgException>(info_, "", {"qverr", "wkset", "median"}, "Unsupported type");
  EXPECT_TRUE(logger.has("ERROR", "Attribute:wkset"));  // the attribute, not the type
  expectFailure<ProcessingException>(info_, "", {"no-such-program"}, notFound);
  expectFailure<ProcessingException>(info_, "", {"qverr", "", "", "no-such-account"}, notFound);
  expectFailure<ProcessingException>(info_, "", {""}, notFound);
  for (const char* gui : {"gdiobj", "userobj"}) {
    expectFailure<UnsupportedException>(info_, "", {"qverr", gui}, "Command unsupported.");
  }
}

TEST_F(ProcGroupsTest, WalksSurviveProcessesEndingMeanwhile) {
  std::atomic<bool> done(false);
  std::thread churn([&] {
    while (!done) {
      pid_t pid = fork();
      if (pid == 0) _exit(0);
      waitpid(pid, nullptr, 0);
    }
  });
  for (int i = 0; i < 30; ++i) {
    EXPECT_LT(0, std::stoi(answer(proc_, "num", {"", ownAccount()})));
    expectFailure<ProcessingException>(
        info_, "", {"no-such-program", "io_read_b"},
        "Failed to process attribute...could not open or find process or user does not match.");
  }
  done = true;
  churn.join();
}

// The same processes get the same names whoever asks: the executable's file
// name as the kernel resolves links. A process whose executable the host may
// not inspect (root's, for a host running as another user) is not counted,
// where its command line would have named it "qvname" or "qvlink".
TEST_F(ProcGroupsTest, NamesAreTheResolvedExecutableForRootAndOtherUsers) {
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));  // the other user runs the program too
  ProbeProcesses probes(dir_, "qvname");
  const std::string link = dir_.file("qvlink");
  ASSERT_EQ(0, symlink(dir_.file("qvname").c_str(), link.c_str()));
  ASSERT_GT(probes.startAs(dir_.file("qvname")), 0);
  ASSERT_GT(probes.startAs(link), 0);
  OtherUserProcess theirs([&](const std::function<void()>&) {
    ProbeProcesses::become(link);
    return 0;
  });
  ASSERT_TRUE(qvtest::waitUntil([&] { return answer(proc_, "num", {"qvname"}) == "3"; }));
  EXPECT_EQ("0", answer(proc_, "num", {"qvlink"}));
  EXPECT_EQ("1", answer(proc_, "num", {"qvname", "nobody"}));

  // The same walks by a host running as the other user: its own process only.
  OtherUserProcess host([&](const std::function<void()>&) {
    return std::stoi(answer(proc_, "num", {"qvname"})) * 10 +
           std::stoi(answer(proc_, "num", {"qvlink"}));
  });
  EXPECT_EQ(10, host.wait());
}

// A proc tree with exact processes: pid -> (program file, command line,
// effective uid, VmSize in KiB); an empty program file has no exe link.
class ProcFixture {
 public:
  explicit ProcFixture(const TempDir& root) : root_(root) {}

  void add(int pid, const std::string& program, const std::string& cmdline, int uid, int vmKib) {
    std::string dir = std::to_string(pid);
    root_.write(dir + "/cmdline", cmdline);
    root_.write(dir + "/status", "Name:\tx\nUid:\t0\t" + std::to_string(uid) + "\t0\t0\nVmSize:\t" +
                                     std::to_string(vmKib) + " kB\nVmRSS:\t4 kB\n");
    root_.write(dir + "/stat", dir + " (a b) S 1 1 1 0 -1 0 7 0 2 0 300 500 0 0 20 0 1 0 99 0 0\n");
    if (!program.empty()) symlink(program.c_str(), root_.file(dir + "/exe").c_str());
    platform::setProcRoot(root_.path());
  }

 private:
  const TempDir& root_;
};

TEST_F(ProcGroupsTest, FixtureNamesKernelThreadsAndAccounts) {
  ProcFixture fixture(dir_);
  fixture.add(100, "/usr/bin/Tool", std::string("tool\0-x\0", 8), 0, 2000);
  fixture.add(20, "/opt/tool (deleted)", "", 65534, 1000);  // replaced program file
  fixture.add(7, "/usr/sbin/tool", "", 4242, 3000);  // no account
  // Its exe link cannot be read (another user's, as a non-root host sees
  // it): skipped, never named by its command line.
  fixture.add(9, "", std::string("/usr/sbin/tool\0", 15), 0, 4000);
  fixture.add(2, "", "", 0, 0);   // a kernel thread
  fixture.add(31, "", "", 0, 0);  // a zombie looks the same

  EXPECT_EQ("3", answer(proc_, "num"));  // threads and zombies cannot be opened
  EXPECT_EQ("3", answer(proc_, "num", {"TOOL"}));
  EXPECT_EQ("1", answer(proc_, "num", {"tool", "root"}));
  EXPECT_EQ("0", answer(proc_, "num", {"tool", "ROOT "}));
  EXPECT_EQ("1", answer(proc_, "num", {"", "ROOT"}));
  // The first in number order is measured (7; "100" would come first as text).
  EXPECT_EQ("3000", answer(info_, "", {"tool"}));
  EXPECT_EQ("1000", answer(info_, "", {"tool", "", "", "nobody"}));
  EXPECT_EQ("2000", answer(info_, "", {"tool", "vmsize", "min", "root"}));
  EXPECT_EQ("5000", answer(info_, "", {"tool", "ktime"}));  // 500 ticks of 100 per second
  EXPECT_EQ("9", answer(info_, "", {"tool", "pf"}));        // minor 7 + major 2
}

TEST_F(ProcGroupsTest, FixtureWithoutIoCounters) {
  ProcFixture fixture(dir_);
  fixture.add(5, "/bin/tool", "tool", 0, 1);
  RecordingLogger logger;
  ScopedLogger installed(&logger);
  expectFailure<ProcessingException>(info_, "", {"tool", "io_read_op"},
                                     "Failed to get process attributes");
  EXPECT_TRUE(logger.has("ERROR", "GetProcessIoCounters failed"));
}

}  // namespace
}  // namespace quorvanta
