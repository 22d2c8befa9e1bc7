#include "platform/ProcessControl.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Descriptor.h"
#include "platform/OpenFileLimit.h"
#include "platform/ProcessTable.h"

namespace quorvanta {
namespace platform {

namespace {

// Standard input from /dev/null; the child goes on without it when that
// cannot be opened.
void nullInput() {
  int null = open("/dev/null", O_RDONLY);
  if (null < 0) return;
  if (null != 0) {
    dup2(null, 0);
    close(null);
  }
}

ShellRunner shellRunner = nullptr;

int waitForExit(pid_t pid, int* status) {
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void closePair(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

void closeInheritedDescriptors() {
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  restoreOpenFileLimitForExec();
}

void exitWithError(int fd, int error) {
  ssize_t ignored = write(fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

int ownProgramPath(std::string* path) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return errno;
  if (static_cast<size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
  path->assign(buffer, static_cast<size_t>(n));
  return 0;
}

std::string ownProgramDirectory() {
  std::string program;
  if (ownProgramPath(&program) != 0) return ".";
  size_t slash = program.find_last_of('/');
  return slash == std::string::npos ? "." : program.substr(0, slash == 0 ? 1 : slash);
}

void resetSignalsForExec() {
  // The kernel's own call: the C library refuses to change the signals it
  // reserves, and a parent may have left those ignored too. All zero is the
  // default action with no flags and no mask, whatever the layout.
  const uint64_t defaultAction[4] = {0, 0, 0, 0};
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, signal, defaultAction, nullptr, sizeof(uint64_t));
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// Runs the program and waits; with output >= 0 its standard output and error
// go there instead of being inherited.
int runProgramTo(const std::vector<std::string>& arguments, int output) {
  if (arguments.empty()) return -1;
  std::vector<std::string> texts = arguments;
  std::vector<char*> argv = pointersTo(texts);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    resetSignalsForExec();
    nullInput();
    if (output >= 0 && (dup2(output, 1) < 0 || dup2(output, 2) < 0)) _exit(127);
    closeInheritedDescriptors();
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitForExit(pid, &status) != 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) { return runProgramTo(arguments, -1); }

int runProgramWithOutput(const std::vector<std::string>& arguments, size_t maxOutputBytes,
                         std::string* output) {
  output->clear();
  int file = memfd_create("program-output", MFD_CLOEXEC);
  if (file < 0) {
    if (arguments.empty()) return -1;
    *output = std::string("(output not kept: ") + strerror(errno) + ")";
    return runProgramTo(arguments, -1);
  }
  if (file < 3) {  // the child's dup2 onto 1 and 2 must not meet it there
    int moved = fcntl(file, F_DUPFD_CLOEXEC, 3);
    close(file);
    if (moved < 0) return -1;
    file = moved;
  }
  const Descriptor outputFile(file);
  int code = runProgramTo(arguments, file);
  std::string kept(maxOutputBytes, '\0');
  size_t done = 0;
  long n;
  while (done < kept.size() &&
         (n = outputFile.readAt(&kept[done], kept.size() - done, done)) > 0) {
    done += static_cast<size_t>(n);
  }
  kept.resize(done);
  output->swap(kept);
  return code;
}

int runShell(const std::string& command) {
  if (shellRunner != nullptr) return shellRunner(command);
  return runProgram({"/bin/sh", "-c", command});
}

void awaitGoByte(int fd) {
  char go = 0;
  ssize_t n;
  while ((n = read(fd, &go, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) _exit(127);
  close(fd);
}

// The child waits on the go pipe until onStarted has accepted it; a closed
// pipe without the go byte ends it before the command runs.
int runShellInOwnGroup(const std::string& command, const StartHook& onStarted) {
  if (shellRunner != nullptr) return shellRunner(command);
  std::vector<std::string> texts = {"/bin/sh", "-c", command};
  std::vector<char*> argv = pointersTo(texts);
  int goPipe[2] = {-1, -1};
  if (pipe2(goPipe, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    closePair(goPipe);
    return -1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    close(goPipe[1]);
    awaitGoByte(goPipe[0]);
    resetSignalsForExec();
    nullInput();
    closeInheritedDescriptors();
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);  // either call may come first
  close(goPipe[0]);
  bool accepted = onStarted(static_cast<long>(pid));
  if (accepted) {
    const char go = 1;
    accepted = write(goPipe[1], &go, 1) == 1;
  }
  close(goPipe[1]);
  int status = 0;
  if (waitForExit(pid, &status) != 0 || !accepted) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void setShellRunnerForTesting(ShellRunner runner) { shellRunner = runner; }

unsigned long long processStartTime(long pid) {
  if (pid <= 0) return 0;
  ProcessStat stat;
  std::string buffer;
  if (!readProcessStat(pid, &stat, &buffer) || stat.ended()) return 0;
  return stat.startTime;
}

bool signalProcess(long pid, unsigned long long startTime, int signal) {
  if (pid <= 0 || startTime == 0) return false;
  const Descriptor handle(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!handle.valid()) {
    // A kernel without pidfds: only the check, just before the signal.
    if (errno != ENOSYS || processStartTime(pid) != startTime) return false;
    return kill(static_cast<pid_t>(pid), signal) == 0;
  }
  if (processStartTime(pid) != startTime) return false;
  return syscall(SYS_pidfd_send_signal, handle.get(), signal, nullptr, 0) == 0;
}

}  // namespace platform
}  // namespace quorvanta
