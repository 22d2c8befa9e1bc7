// A child process that drops root for an unprivileged user, to act as another
// local user against the system under test (the tests run as root).
#ifndef QUORVANTA_TESTS_OTHERUSER_H_
#define QUORVANTA_TESTS_OTHERUSER_H_

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>

namespace quorvanta {

// The user the child becomes ("nobody" on Debian).
const unsigned kOtherUid = 65534;

// Forks a child that switches to kOtherUid and runs body; the body's result
// is the child's exit code (125 when the switch failed). The child may call
// ready() once to let the parent's waitReady() return. Killed and reaped when
// the object goes away, if it still runs.
class OtherUserProcess {
 public:
  typedef std::function<int(const std::function<void()>& ready)> Body;

  explicit OtherUserProcess(const Body& body) {
    int channel[2];
    if (::pipe(channel) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(channel[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0 ||
          ::getuid() != kOtherUid) {
        ::_exit(125);
      }
      int readyFd = channel[1];
      ::_exit(body([readyFd] { (void)::write(readyFd, "r", 1); }));
    }
    ::close(channel[1]);
    readyFd_ = channel[0];
  }
  ~OtherUserProcess() {
    if (readyFd_ >= 0) ::close(readyFd_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OtherUserProcess(const OtherUserProcess&) = delete;
  OtherUserProcess& operator=(const OtherUserProcess&) = delete;

  // True once the child has called ready(); false when it ended first.
  bool waitReady() {
    char byte;
    return ::read(readyFd_, &byte, 1) == 1;
  }

  // The child's exit code, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int readyFd_ = -1;
  bool reaped_ = false;
};

// A counter in memory shared with forked children, such as what an attacker
// managed to do.
class SharedCount {
 public:
  SharedCount()
      : memory_(::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (memory_ != MAP_FAILED) new (memory_) std::atomic<long>(0);
  }
  ~SharedCount() {
    if (memory_ != MAP_FAILED) ::munmap(memory_, sizeof(std::atomic<long>));
  }
  SharedCount(const SharedCount&) = delete;
  SharedCount& operator=(const SharedCount&) = delete;

  bool valid() const { return memory_ != MAP_FAILED; }
  std::atomic<long>& count() { return *static_cast<std::atomic<long>*>(memory_); }

 private:
  void* memory_;
};

// An attacker's body: the moment something in the directory `watched` is
// opened (inotify), it swaps that directory with `other` in one step
// (renameat2 RENAME_EXCHANGE) and counts the swap. Exit code 0 once
// swapped; it waits at most 10 s for the open.
inline OtherUserProcess::Body swapOnOpen(const std::string& watched, const std::string& other,
                                         SharedCount* swaps) {
  return [watched, other, swaps](const std::function<void()>& ready) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, watched.c_str(), IN_OPEN) < 0) return 1;
    ready();
    struct pollfd event = {watch, POLLIN, 0};
    if (::poll(&event, 1, 10000) != 1) return 2;
    if (::renameat2(AT_FDCWD, watched.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) {
      return 3;
    }
    ++swaps->count();
    return 0;
  };
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_OTHERUSER_H_
