#include "platform/ProcessControl.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Descriptor.h"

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

// Runs in the detached grandchild: waits for the go signal, then execs.
[[noreturn]] void becomeDetachedProgram(char* const* argv, char* const* envp, int goPipe[2],
                                        int errorFd) {
  close(goPipe[1]);
  char byte;
  while (read(goPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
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

// The fields of /proc/<pid>/stat after the command name, from the state on;
// empty when there is no such process.
std::string statFieldsAfterName(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t paren = content.rfind(')');
  return paren == std::string::npos ? std::string() : content.substr(paren + 1);
}

// Whether pid runs (is no zombie) as this process's real user in the
// process group led by leader.
bool runningMemberOfOwnUser(long pid, long leader) {
  std::istringstream fields(statFieldsAfterName(pid));
  std::string state;
  long parent = 0;
  long group = 0;
  if (!(fields >> state >> parent >> group) || group != leader) return false;
  if (state == "Z" || state == "X" || state == "x") return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long realUid = 0;
    if (std::sscanf(line.c_str(), "Uid: %lu", &realUid) == 1) return realUid == getuid();
  }
  return false;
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
  // Fields after the command name: state is field 3, start time field 22.
  std::istringstream fields(statFieldsAfterName(pid));
  std::string field;
  unsigned long long startTime = 0;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 3 && (field == "Z" || field == "X" || field == "x")) return 0;
    if (number == 22) startTime = strtoull(field.c_str(), nullptr, 10);
  }
  return startTime;
}

bool processGroupAlive(long leader, unsigned long long leaderStartTime) {
  if (leader <= 0) return false;
  unsigned long long startTime = processStartTime(leader);
  if (startTime != 0) return startTime == leaderStartTime;
  // Once the leader has ended and its pid is free, any user can lead a group
  // of that id: only a running member of this process's user counts.
  DIR* entries = opendir("/proc");
  if (entries == nullptr) return false;
  bool alive = false;
  while (dirent* entry = readdir(entries)) {
    long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid > 0 && runningMemberOfOwnUser(pid, leader)) {
      alive = true;
      break;
    }
  }
  closedir(entries);
  return alive;
}

int launchDetached(const std::vector<std::string>& arguments, const EnvironmentChanges& environment,
                   const std::function<void(long)>& onLaunched, long* pid) {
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
    setsid();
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
  close(goPipe[0]);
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
    onLaunched(launched);
  }
  close(goPipe[1]);  // lets the new process go on (or end, after a failure)
  if (error == 0 && readFully(errorPipe[0], &error, sizeof error)) *pid = 0;
  close(pidPipe[0]);
  close(errorPipe[0]);
  return error;
}

}  // namespace platform
}  // namespace quorvanta
