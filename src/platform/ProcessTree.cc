#include "platform/ProcessTree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ProcessAncestry.h"
#include "platform/ProcessControl.h"

extern char** environ;

namespace quorvanta {
namespace platform {

namespace {

// How often the keeper reaps and looks for its release.
const int kKeeperPollMillis = 20;
const int kEndPollMillis = 20;
// How long processes killed with SIGKILL may take to be gone.
const int kKillWaitMillis = 5000;
const int kLaunchPipes = 4;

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

struct Pipe {
  Descriptor read;
  Descriptor write;
  int open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return 0;
  }
};

// The code below runs between fork and exec, or in the keeper, which never
// execs: only async-signal-safe calls, no allocation.

[[noreturn]] void writeErrorAndExit(int fd, int error) {
  ssize_t ignored = write(fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Closes every descriptor above 2 but the kept ones.
void closeAllBut(int* kept, int count) {
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && kept[j - 1] > kept[j]; --j) {
      int lower = kept[j];
      kept[j] = kept[j - 1];
      kept[j - 1] = lower;
    }
  }
  unsigned int from = 3;
  for (int i = 0; i < count; ++i) {
    unsigned int fd = static_cast<unsigned int>(kept[i]);
    if (fd < from) continue;
    if (fd > from) close_range(from, fd - 1, 0);
    from = fd + 1;
  }
  close_range(from, ~0U, 0);
}

// The program's process: leads a session of its own, waits for the go
// byte, then execs. The end of the pipe without it means "do not start".
[[noreturn]] void becomeDetachedProgram(char* const* argv, char* const* envp, int goFd,
                                        int errorFd) {
  setsid();
  char go = 0;
  ssize_t n;
  while ((n = read(goFd, &go, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) _exit(127);
  close(goFd);
  resetSignalsForExec();
  if (chdir("/") != 0) writeErrorAndExit(errorFd, errno);
  int null = open("/dev/null", O_RDWR);
  if (null < 0) writeErrorAndExit(errorFd, errno);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (null > 2) close(null);
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(argv[0], argv, envp);
  writeErrorAndExit(errorFd, errno);
}

// Reaps every child, its own and adopted, until it has none left or the
// keep pipe is closed.
[[noreturn]] void keep(int keepFd) {
  for (;;) {
    pid_t reaped;
    while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) _exit(0);
    struct pollfd release = {keepFd, POLLIN, 0};
    if (poll(&release, 1, kKeeperPollMillis) > 0) _exit(0);
  }
}

// The keeper: blocks every signal it can (only SIGKILL and SIGSTOP reach
// it), becomes a child subreaper, forks the program's process, sends its id
// and keeps the tree.
[[noreturn]] void runKeeper(char* const* argv, char* const* envp, int goFd, int pidFd,
                            int errorFd, int keepFd) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  int kept[kLaunchPipes] = {goFd, pidFd, errorFd, keepFd};
  closeAllBut(kept, kLaunchPipes);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) writeErrorAndExit(errorFd, errno);
  pid_t program = fork();
  if (program < 0) writeErrorAndExit(errorFd, errno);
  if (program == 0) {
    close(pidFd);
    close(keepFd);
    becomeDetachedProgram(argv, envp, goFd, errorFd);
  }
  close(goFd);
  close(errorFd);
  ssize_t ignored = write(pidFd, &program, sizeof program);
  (void)ignored;
  close(pidFd);
  keep(keepFd);
}

}  // namespace

int ProcessTree::launch(const std::vector<std::string>& argv,
                        const EnvironmentChanges& environment, const LaunchHook& onLaunched) {
  if (argv.empty() || keeper_ != 0) return EINVAL;
  std::vector<std::string> argTexts = argv;
  std::vector<std::string> envTexts = environmentWith(environment);
  std::vector<char*> args = pointersTo(argTexts);
  std::vector<char*> envp = pointersTo(envTexts);

  Pipe go, pid, error, keepPipe;
  for (Pipe* pipe : {&go, &pid, &error, &keepPipe}) {
    int failed = pipe->open();
    if (failed != 0) return failed;
  }
  pid_t keeper = fork();
  if (keeper < 0) return errno;
  if (keeper == 0) {
    runKeeper(args.data(), envp.data(), go.read.get(), pid.write.get(), error.write.get(),
              keepPipe.read.get());
  }
  keeper_ = keeper;
  keep_ = std::move(keepPipe.write);
  keepPipe.read.reset();
  pid.write.reset();
  error.write.reset();

  pid_t launched = 0;
  if (!readFully(pid.read.get(), &launched, sizeof launched)) {
    int failed = ECHILD;
    readFully(error.read.get(), &failed, sizeof failed);
    release();
    return failed;
  }
  // Our read end of the go pipe stays open until the go byte is written: a
  // new process that has died meanwhile makes the write fail, not raise
  // SIGPIPE.
  bool accepted = false;
  try {
    accepted = onLaunched(static_cast<long>(launched));
  } catch (...) {
    go.write.reset();
    abandon();
    throw;
  }
  const char goByte = 1;
  if (!accepted || write(go.write.get(), &goByte, 1) != 1) {
    go.write.reset();
    abandon();
    return ECANCELED;
  }
  go.write.reset();
  int execError = 0;
  if (readFully(error.read.get(), &execError, sizeof execError)) {
    abandon();
    return execError;
  }
  program_ = static_cast<long>(launched);
  return 0;
}

bool ProcessTree::runs() {
  if (keeper_ == 0) return false;
  pid_t ended;
  while ((ended = waitpid(static_cast<pid_t>(keeper_), nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (ended == 0) return true;
  keeper_ = 0;
  keep_.reset();
  return false;
}

bool ProcessTree::holds(long pid, unsigned long long startTime) {
  // An unreaped keeper's id is never another process's.
  return runs() && descendsFrom(pid, startTime, keeper_, 0);
}

void ProcessTree::signalAll(int signal) {
  if (keeper_ == 0) return;
  for (const ProcessIdentity& process : descendantsOf(keeper_)) {
    signalProcess(process.pid, process.startTime, signal);
  }
}

bool ProcessTree::awaitEmpty(int millis) {
  for (int waited = 0; runs(); waited += kEndPollMillis) {
    if (waited >= millis) return false;
    usleep(kEndPollMillis * 1000);
  }
  return true;
}

// The keeper ends once its last child is gone, so an empty tree is a keeper
// that has ended. Each SIGKILL round reaches what was made since the last.
bool ProcessTree::end(int graceMillis) {
  if (!runs()) return true;
  signalAll(SIGTERM);
  if (awaitEmpty(graceMillis)) return true;
  for (int waited = 0; waited < kKillWaitMillis; waited += kEndPollMillis) {
    signalAll(SIGKILL);
    if (awaitEmpty(kEndPollMillis)) return true;
  }
  return !runs();
}

void ProcessTree::abandon() {
  end(0);
  release();
  program_ = 0;
}

void ProcessTree::release() {
  if (keeper_ == 0) return;
  keep_.reset();  // the keeper ends at once
  while (waitpid(static_cast<pid_t>(keeper_), nullptr, 0) < 0 && errno == EINTR) {
  }
  keeper_ = 0;
}

}  // namespace platform
}  // namespace quorvanta
