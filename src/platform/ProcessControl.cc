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
#include "platform/ProcessTable.h"

extern char** environ;

namespace quorvanta {
namespace platform {

namespace {

// Pointers into the texts, null-terminated, made before fork: the child of a
// threaded process must not allocate.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
  std::vector<std::string> result;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string text = *variable;
    bool replaced = false;
    for (const auto& change : changes) {
      replaced = replaced || text.compare(0, change.first.size() + 1, change.first + "=") == 0;
    }
    if (!replaced) result.push_back(text);
  }
  for (const auto& change : changes) result.push_back(change.first + "=" + change.second);
  return result;
}

void closeInheritedDescriptors() { close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); }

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

bool readFully(int fd, void* buffer, size_t size) {
  char* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

[[noreturn]] void writeErrorAndExit(int fd, int error) {
  ssize_t ignored = write(fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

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

// Runs in the detached grandchild: leads a session of its own, waits for the
// go signal, then execs. The end of the pipe without it means "do not start".
[[noreturn]] void becomeDetachedProgram(char* const* argv, char* const* envp, int goPipe[2],
                                        int errorFd) {
  setsid();
  close(goPipe[1]);
  char go = 0;
  ssize_t n;
  while ((n = read(goPipe[0], &go, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) _exit(127);
  close(goPipe[0]);
  resetSignalsForExec();
  if (chdir("/") != 0) writeErrorAndExit(errorFd, errno);
  int null = open("/dev/null", O_RDWR);
  if (null < 0) writeErrorAndExit(errorFd, errno);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (null > 2) close(null);
  closeInheritedDescriptors();
  execve(argv[0], argv, envp);
  writeErrorAndExit(errorFd, errno);
}

}  // namespace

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
    char go = 0;
    ssize_t n;
    while ((n = read(goPipe[0], &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) _exit(127);
    close(goPipe[0]);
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

namespace {

const int kEndPollMillis = 20;
// How long a process killed with SIGKILL may take to be gone.
const int kKillWaitMillis = 5000;

// Whether a live process other than the leader is in the process group and
// session that the leader made. The leader's id stays taken while one is,
// so no other process can have made a group of that id meanwhile.
bool groupHasMembers(long leader) {
  ProcessStat stat;
  std::string buffer;
  for (long pid : processIds()) {
    if (pid != leader && readProcessStat(pid, &stat, &buffer) && !stat.ended() &&
        stat.group == leader && stat.session == leader) {
      return true;
    }
  }
  return false;
}

// Whether the group that the leader (started at startTime) made still has a
// live process: the leader itself, or, once the leader has ended and its id
// is not another process's, what it left in its group.
bool groupRuns(long leader, unsigned long long startTime) {
  if (startTime == 0) return false;
  ProcessStat stat;
  std::string buffer;
  if (readProcessStat(leader, &stat, &buffer)) {
    if (stat.startTime != startTime) return false;
    if (!stat.ended()) return true;
  }
  return groupHasMembers(leader);
}

// Reaps the process when it is this process's child and has ended: a zombie
// of that start time whose parent is this process.
void reapWhenOwnChild(long pid, unsigned long long startTime) {
  ProcessStat stat;
  std::string buffer;
  if (readProcessStat(pid, &stat, &buffer) && stat.ended() && stat.startTime == startTime &&
      stat.parent == static_cast<long>(getpid())) {
    waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
  }
}

// Waits up to millis for the group to end; true once it has.
bool awaitEnd(long leader, unsigned long long startTime, int millis) {
  for (int waited = 0;; waited += kEndPollMillis) {
    reapWhenOwnChild(leader, startTime);
    if (!groupRuns(leader, startTime)) return true;
    if (waited >= millis) return false;
    usleep(kEndPollMillis * 1000);
  }
}

}  // namespace

bool endProcessGroup(long leader, unsigned long long startTime, int graceMillis) {
  if (leader <= 0) return true;
  for (int signal : {SIGTERM, SIGKILL}) {
    if (!groupRuns(leader, startTime)) break;
    kill(-static_cast<pid_t>(leader), signal);
    if (awaitEnd(leader, startTime, signal == SIGTERM ? graceMillis : kKillWaitMillis)) break;
  }
  reapWhenOwnChild(leader, startTime);
  return !groupRuns(leader, startTime);
}

int launchDetached(const std::vector<std::string>& arguments, const EnvironmentChanges& environment,
                   const LaunchHook& onLaunched, long* pid) {
  if (arguments.empty()) return EINVAL;
  std::vector<std::string> argTexts = arguments;
  std::vector<std::string> envTexts = environmentWith(environment);
  std::vector<char*> argv = pointersTo(argTexts);
  std::vector<char*> envp = pointersTo(envTexts);

  int goPipe[2] = {-1, -1};
  int pidPipe[2] = {-1, -1};
  int errorPipe[2] = {-1, -1};
  if (pipe2(goPipe, O_CLOEXEC) != 0 || pipe2(pidPipe, O_CLOEXEC) != 0 ||
      pipe2(errorPipe, O_CLOEXEC) != 0) {
    int error = errno;
    closePair(goPipe);
    closePair(pidPipe);
    closePair(errorPipe);
    return error;
  }

  pid_t child = fork();
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild < 0) writeErrorAndExit(errorPipe[1], errno);
    if (grandchild > 0) {
      ssize_t ignored = write(pidPipe[1], &grandchild, sizeof grandchild);
      (void)ignored;
      _exit(0);
    }
    becomeDetachedProgram(argv.data(), envp.data(), goPipe, errorPipe[1]);
  }
  int error = child < 0 ? errno : 0;
  close(pidPipe[1]);
  close(errorPipe[1]);

  pid_t launched = 0;
  if (error == 0) {
    bool gotPid = readFully(pidPipe[0], &launched, sizeof launched);
    int status = 0;
    waitForExit(child, &status);
    if (!gotPid && !readFully(errorPipe[0], &error, sizeof error)) error = ECHILD;
  }
  if (error == 0) {
    *pid = launched;
    const char go = 1;
    if (!onLaunched(launched) || write(goPipe[1], &go, 1) != 1) error = ECANCELED;
  }
  // Our read end stays open until the go byte is written: a new process
  // that has died meanwhile makes the write fail, not raise SIGPIPE.
  closePair(goPipe);  // ends the new process unless it was told to go on
  if (error == ECANCELED) *pid = 0;
  if (error == 0 && readFully(errorPipe[0], &error, sizeof error)) *pid = 0;
  close(pidPipe[0]);
  close(errorPipe[0]);
  return error;
}

}  // namespace platform
}  // namespace quorvanta
