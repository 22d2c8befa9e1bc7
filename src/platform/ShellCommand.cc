#include "platform/ShellCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/Clocks.h"
#include "platform/Process.h"
#include "platform/ProcessControl.h"

namespace quorvanta {
namespace platform {

namespace {

const char kShell[] = "/bin/sh";
const size_t kReadSize = 64 * 1024;

// Closes the descriptors it holds (-1: none) when it goes out of scope.
class Descriptors {
 public:
  Descriptors() {}
  ~Descriptors() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;

  // Keeps fd, moved above the standard descriptors: the child's dup2 onto
  // 0, 1 and 2 must not overwrite one of them. -1 with errno on failure.
  int keep(int fd) {
    if (fd >= 0 && fd < 3) {
      int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      close(fd);
      fd = moved;
    }
    fds_.push_back(fd);
    return fd;
  }
  void closeNow(int fd) {
    for (int& held : fds_) {
      if (held == fd && fd >= 0) {
        close(fd);
        held = -1;
      }
    }
  }

 private:
  std::vector<int> fds_;
};

struct Pipe {
  int read = -1;
  int write = -1;
};

// A close-on-exec pipe whose ends the holder closes; false with errno.
bool openPipe(Descriptors& holder, Pipe* pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe->read = holder.keep(fds[0]);
  pipe->write = holder.keep(fds[1]);
  return pipe->read >= 0 && pipe->write >= 0;
}

int openNull(Descriptors& holder, int flags) {
  return holder.keep(open("/dev/null", flags | O_CLOEXEC));
}

// Blocks every signal for the life of the scope, so that no handler of ours
// runs in a child before it has reset them.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Everything below runs in a forked or vforked child of a threaded process:
// system calls only, no allocation, no change to memory the parent reads.

[[noreturn]] void execShell(char* const* argv, int input, int output, int errorFd) {
  resetSignalsForExec();
  if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) {
    exitWithError(errorFd, errno);
  }
  closeInheritedDescriptors();
  execv(argv[0], argv);
  exitWithError(errorFd, errno);
}

// The shell's arguments, prepared before fork; false for a command that
// cannot be one argument (it holds a zero byte).
bool shellArguments(const std::string& command, std::vector<std::string>* texts,
                    std::vector<char*>* argv) {
  if (command.find('\0') != std::string::npos) return false;
  *texts = {kShell, "-c", command};
  for (std::string& text : *texts) argv->push_back(&text[0]);
  argv->push_back(nullptr);
  return true;
}

// Reads the exec error that a child reports; 0 once exec has closed the pipe.
int readExecError(int fd) {
  int error = 0;
  size_t done = 0;
  char* bytes = reinterpret_cast<char*>(&error);
  while (done < sizeof error) {
    ssize_t n = read(fd, bytes + done, sizeof error - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return error;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Ends the shell once its output has ended: reaped when it has exited,
// otherwise killed alone first.
void finishShell(pid_t pid) {
  pid_t done;
  while ((done = waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done != 0) return;
  kill(pid, SIGKILL);
  reap(pid);
}

// Starts the shell as the leader of a new process group; its id, or -1.
// vfork: the child borrows our memory until exec instead of copying it,
// which costs a large process far less. It only makes system calls on data
// prepared before, with every signal blocked until it has reset them.
pid_t startInOwnGroup(char* const* argv, int input, int output, int errorFd) {
  SignalsBlocked blocked;
  pid_t pid = vfork();
  if (pid == 0) {
    setpgid(0, 0);
    execShell(argv, input, output, errorFd);
  }
  return pid;
}

// Reads the pipe to its end, the time limit or the output limit.
ShellStatus collectOutput(int fd, const ShellLimits& limits, std::string* output) {
  const int64_t deadline = monotonicMillis() + limits.timeoutMillis;
  for (;;) {
    const int64_t left = deadline - monotonicMillis();
    if (left <= 0) return ShellStatus::kTimedOut;
    struct pollfd readable = {fd, POLLIN, 0};
    int ready = poll(&readable, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (ready < 0 && errno != EINTR) return ShellStatus::kCompleted;
    if (ready <= 0) continue;
    size_t had = output->size();
    output->resize(had + kReadSize);
    ssize_t n = read(fd, &(*output)[had], kReadSize);
    output->resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return ShellStatus::kCompleted;
    if (output->size() > limits.maxOutputBytes) return ShellStatus::kOutputTooLarge;
  }
}

}  // namespace

std::string shellCommandLine(const std::string& command) {
  return std::string(kShell) + " -c " + shellQuoted(command);
}

ShellRun runShell(const std::string& command, const ShellLimits& limits) {
  ShellRun run;
  std::vector<std::string> texts;
  std::vector<char*> argv;
  if (!shellArguments(command, &texts, &argv)) {
    run.error = EINVAL;
    return run;
  }
  Descriptors fds;
  Pipe output;
  if (!openPipe(fds, &output)) {
    run.status = ShellStatus::kPipeFailed;
    run.error = errno;
    return run;
  }
  Pipe execError;
  const int input = openPipe(fds, &execError) ? openNull(fds, O_RDONLY) : -1;
  if (input < 0) {
    run.error = errno;
    return run;
  }

  pid_t pid = startInOwnGroup(argv.data(), input, output.write, execError.write);
  if (pid < 0) {
    run.error = errno;
    return run;
  }
  setpgid(pid, pid);  // also here: the group must exist before we may kill it
  fds.closeNow(output.write);
  fds.closeNow(execError.write);
  run.error = readExecError(execError.read);
  if (run.error != 0) {
    reap(pid);
    return run;
  }

  run.status = collectOutput(output.read, limits, &run.output);
  if (run.status == ShellStatus::kCompleted) {
    finishShell(pid);
  } else {
    kill(-pid, SIGKILL);
    reap(pid);
  }
  return run;
}

int startShellDetached(const std::string& command) {
  std::vector<std::string> texts;
  std::vector<char*> argv;
  if (!shellArguments(command, &texts, &argv)) return EINVAL;
  Descriptors fds;
  Pipe execError;
  int null = -1;
  if (!openPipe(fds, &execError) || (null = openNull(fds, O_RDWR)) < 0) return errno;

  pid_t child;
  {
    SignalsBlocked blocked;
    child = fork();
    if (child == 0) {
      setsid();
      pid_t grandchild = fork();
      if (grandchild < 0) exitWithError(execError.write, errno);
      if (grandchild > 0) _exit(0);
      execShell(argv.data(), null, null, execError.write);
    }
  }
  if (child < 0) return errno;
  fds.closeNow(execError.write);
  reap(child);
  return readExecError(execError.read);
}

}  // namespace platform
}  // namespace quorvanta
