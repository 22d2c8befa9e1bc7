// Processes a test starts that may outlive it (detached, orphaned, left
// behind by a script) are ended here, also when an assertion ends the test
// early.
#ifndef QUORVANTA_TESTS_LEFTPROCESSES_H_
#define QUORVANTA_TESTS_LEFTPROCESSES_H_

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/ProcFs.h"
#include "platform/ProcessTable.h"

namespace qvtest {

// The processes whose parent is this one: those it forked and the orphans it
// adopted as a subreaper.
inline std::vector<pid_t> childrenOfThisProcess() {
  std::vector<pid_t> children;
  quorvanta::platform::ProcessStat stat;
  std::string buffer;
  for (long pid : quorvanta::platform::processIds()) {
    if (quorvanta::platform::readProcessStat(pid, &stat, &buffer) && stat.parent == getpid()) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  return children;
}

// While it lives, the processes orphaned below this one come back to it (the
// child subreaper), so that the test can reap them. At its end every child
// of this process is killed and reaped, again until none is left (the
// children of a killed one come back here too), then the subreaper is
// turned off. For tests that keep no other child beyond its life.
class Subreaper {
 public:
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() {
    for (int round = 0; round < 100; ++round) {
      std::vector<pid_t> children = childrenOfThisProcess();
      if (children.empty()) break;
      for (pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
      }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

// A command line that no other process runs: /bin/sleep with a number of
// seconds of its own. Every copy still running is killed when the object
// goes away, wherever it runs.
class UniqueSleep {
 public:
  UniqueSleep()
      : seconds_(std::to_string(900000000L + (static_cast<long>(getpid()) % 100000) * 100 +
                                counter()++ % 100)) {}
  ~UniqueSleep() {
    for (long pid : copies()) kill(static_cast<pid_t>(pid), SIGKILL);
  }
  UniqueSleep(const UniqueSleep&) = delete;
  UniqueSleep& operator=(const UniqueSleep&) = delete;

  std::vector<std::string> argv() const { return {"/bin/sleep", seconds_}; }
  // As a service entry's command line.
  std::string commandLine() const {
    return quorvanta::platform::quoteArgument("/bin/sleep") + " " + seconds_;
  }
  // The processes that run it now.
  std::vector<long> copies() const {
    std::vector<long> found;
    const std::string expected = "/bin/sleep" + std::string(1, '\0') + seconds_ + '\0';
    std::string cmdline;
    for (long pid : quorvanta::platform::processIds()) {
      if (quorvanta::platform::readProcFile(std::to_string(pid) + "/cmdline", &cmdline) &&
          cmdline == expected) {
        found.push_back(pid);
      }
    }
    return found;
  }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> value(0);
    return value;
  }

  std::string seconds_;
};

}  // namespace qvtest

#endif  // QUORVANTA_TESTS_LEFTPROCESSES_H_
