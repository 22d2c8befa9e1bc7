#include "platform/ProcessTree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/ProcessAncestry.h"
#include "platform/ProcessControl.h"

extern char** environ;

namespace quorvanta {
namespace platform {

namespace {

// How often the keeper reaps and looks for its release.
const int kKeeperPollMillis = 20;
const int kEndPollMillis = 20;
// The longest pause between two SIGKILL rounds that found nothing new.
const int kKillRoundMaxMillis = 640;
// How long processes killed with SIGKILL may take to be gone.
const int kKillWaitMillis = 5000;
// How long the processes of a tree whose owner has ended have after SIGTERM
// before SIGKILL.
const int kOrphanGraceMillis = 3000;
const int kLaunchPipes = 4;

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
  awaitGoByte(goFd);
  resetSignalsForExec();
  if (chdir("/") != 0) exitWithError(errorFd, errno);
  int null = open("/dev/null", O_RDWR);
  if (null < 0) exitWithError(errorFd, errno);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (null > 2) close(null);
  closeInheritedDescriptors();
  execve(argv[0], argv, envp);
  exitWithError(errorFd, errno);
}

// Reaps every child that has ended; false once it has none left.
bool reapChildren() {
  pid_t reaped;
  while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
  }
  return !(reaped < 0 && errno == ECHILD);
}

// The parent's id in the stat line of a process: the field after the state,
// which follows the last ')'. 0 when it does not parse.
long parentInStat(const char* stat, ssize_t length) {
  ssize_t at = length;
  while (at > 0 && stat[at - 1] != ')') --at;
  if (at == 0 || at + 3 > length) return 0;
  at += 3;  // " S "
  long parent = 0;
  for (; at < length && stat[at] >= '0' && stat[at] <= '9'; ++at) {
    parent = parent * 10 + (stat[at] - '0');
  }
  return parent;
}

struct LinuxDirent64 {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Signals every child of the keeper, found by a pass over /proc without
// allocating. Only the keeper reaps its children, so an id found is still
// its child's when the signal goes.
void signalChildren(int signal) {
  const long self = static_cast<long>(getpid());
  int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(LinuxDirent64) char entries[4096];
  long size;
  while ((size = syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0) {
    for (long at = 0; at < size;) {
      const LinuxDirent64* entry = reinterpret_cast<const LinuxDirent64*>(entries + at);
      at += entry->length;
      long pid = 0;
      char path[32];
      size_t digits = 0;
      for (; digits < 20 && entry->name[digits] >= '0' && entry->name[digits] <= '9'; ++digits) {
        pid = pid * 10 + (entry->name[digits] - '0');
        path[digits] = entry->name[digits];
      }
      if (digits == 0 || entry->name[digits] != '\0') continue;
      memcpy(path + digits, "/stat", sizeof "/stat");
      int file = openat(proc, path, O_RDONLY | O_CLOEXEC);
      if (file < 0) continue;
      char stat[512];
      ssize_t length = read(file, stat, sizeof stat);
      close(file);
      if (length > 0 && parentInStat(stat, length) == self) kill(static_cast<pid_t>(pid), signal);
    }
  }
  close(proc);
}

// The owner has ended without releasing the tree (it was killed): ends every
// process of the tree, SIGTERM to the keeper's children, then SIGKILL to
// them after the grace. A process whose parent ends comes to the keeper, so
// the rounds reach the whole tree.
[[noreturn]] void endOrphanedTree() {
  signalChildren(SIGTERM);
  for (int waited = 0; waited < kOrphanGraceMillis + kKillWaitMillis;
       waited += kKeeperPollMillis) {
    if (!reapChildren()) _exit(0);
    if (waited >= kOrphanGraceMillis) signalChildren(SIGKILL);
    poll(nullptr, 0, kKeeperPollMillis);
  }
  _exit(0);
}

// Reaps every child, its own and adopted, until it has none left or the
// owner releases the tree (a byte, then the end of the keep pipe). The end
// of the pipe without the byte is the owner's end: the tree is ended.
[[noreturn]] void keep(int keepFd) {
  for (;;) {
    if (!reapChildren()) _exit(0);
    struct pollfd release = {keepFd, POLLIN, 0};
    if (poll(&release, 1, kKeeperPollMillis) <= 0) continue;
    char byte = 0;
    ssize_t n;
    while ((n = read(keepFd, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) _exit(0);
    endOrphanedTree();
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
  setpgid(0, 0);  // a kill of the owner's process group leaves it to end the tree
  int kept[kLaunchPipes] = {goFd, pidFd, errorFd, keepFd};
  closeAllBut(kept, kLaunchPipes);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) exitWithError(errorFd, errno);
  pid_t program = fork();
  if (program < 0) exitWithError(errorFd, errno);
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
  // Ours stays open, so the release byte never raises SIGPIPE here once the
  // keeper has ended.
  keepRead_ = std::move(keepPipe.read);
  pid.write.reset();
  error.write.reset();

  pid_t launched = 0;
  if (!readFully(pid.read.get(), &launched, sizeof launched)) {
    int failed = ECHILD;
    readFully(error.read.get(), &failed, sizeof failed);
    release();
    return failed;
  }
  // Our read end of the go pipe stays open until the go byte is written, so
  // the write always has a reader: it neither fails nor raises SIGPIPE when
  // the new process has died meanwhile. Such a process counts as started:
  // its error pipe ends without an errno, and the tree ends with it.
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
  keepRead_.reset();
  return false;
}

bool ProcessTree::holds(long pid, unsigned long long startTime) {
  // An unreaped keeper's id is never another process's.
  return runs() && descendsFrom(pid, startTime, keeper_, 0);
}

bool ProcessTree::signalAll(int signal, Signalled* signalled) {
  if (keeper_ == 0) return false;
  bool found = false;
  for (const ProcessIdentity& process : descendantsOf(keeper_)) {
    const std::pair<long, unsigned long long> identity(process.pid, process.startTime);
    if (signalled->count(identity) != 0) continue;
    if (!signalProcess(process.pid, process.startTime, signal)) continue;
    signalled->insert(identity);
    found = true;
  }
  return found;
}

bool ProcessTree::awaitEmpty(int millis) {
  for (int waited = 0; runs(); waited += kEndPollMillis) {
    if (waited >= millis) return false;
    usleep(kEndPollMillis * 1000);
  }
  return true;
}

// The keeper ends once its last child is gone, so an empty tree is a keeper
// that has ended, and waiting for that reads no process table. Each SIGKILL
// round reaches what was made since the last; a round that finds only
// processes already killed (still being torn down) doubles the wait before
// the next, so a tree slow to go is not read every poll.
bool ProcessTree::end(int graceMillis) {
  if (!runs()) return true;
  Signalled terminated;
  signalAll(SIGTERM, &terminated);
  if (awaitEmpty(graceMillis)) return true;
  Signalled killed;
  int pause = kEndPollMillis;
  for (int waited = 0; waited < kKillWaitMillis; waited += pause) {
    const bool found = signalAll(SIGKILL, &killed);
    pause = found ? kEndPollMillis : std::min(2 * pause, kKillRoundMaxMillis);
    if (awaitEmpty(pause)) return true;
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
  const char released = 1;
  ssize_t ignored = write(keep_.get(), &released, 1);
  (void)ignored;
  keep_.reset();  // the keeper ends at once
  while (waitpid(static_cast<pid_t>(keeper_), nullptr, 0) < 0 && errno == EINTR) {
  }
  keepRead_.reset();
  keeper_ = 0;
}

}  // namespace platform
}  // namespace quorvanta
