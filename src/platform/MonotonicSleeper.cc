#include "platform/MonotonicSleeper.h"

#include <pthread.h>
#include <time.h>

#include <utility>

namespace quorvanta {
namespace platform {

namespace {

// The lock and the condition every sleeper waits on. Never destroyed:
// threads may still sleep while the process exits.
struct SleepState {
  SleepState() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  std::function<int64_t()> testClock;
};

SleepState& sleepState() {
  static SleepState* state = new SleepState();
  return *state;
}

class SleepLock {
 public:
  SleepLock() { pthread_mutex_lock(&sleepState().mutex); }
  ~SleepLock() { pthread_mutex_unlock(&sleepState().mutex); }
};

timespec realMonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

int64_t nowLocked() {
  if (sleepState().testClock) return sleepState().testClock();
  timespec now = realMonotonicNow();
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The real monotonic time millis from now, for pthread_cond_timedwait.
timespec realDeadlineAfter(int64_t millis) {
  timespec deadline = realMonotonicNow();
  deadline.tv_sec += static_cast<time_t>(millis / 1000);
  deadline.tv_nsec += static_cast<long>(millis % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}

}  // namespace

int64_t monotonicMillis() {
  SleepLock lock;
  return nowLocked();
}

bool MonotonicSleeper::sleepUntil(int64_t deadline) {
  SleepLock lock;
  for (;;) {
    if (cancelled_) return false;
    int64_t now = nowLocked();
    if (now >= deadline) return true;
    // Wakes at the deadline, on a cancel, on a move of the test clock, or
    // spuriously: each is checked again above.
    timespec until = realDeadlineAfter(deadline - now);
    pthread_cond_timedwait(&sleepState().condition, &sleepState().mutex, &until);
  }
}

bool MonotonicSleeper::sleepFor(int64_t millis) { return sleepUntil(monotonicMillis() + millis); }

void MonotonicSleeper::cancel() {
  SleepLock lock;
  cancelled_ = true;
  pthread_cond_broadcast(&sleepState().condition);
}

bool MonotonicSleeper::isCancelled() const {
  SleepLock lock;
  return cancelled_;
}

void setMonotonicClockForTesting(std::function<int64_t()> now) {
  SleepLock lock;
  sleepState().testClock = std::move(now);
  pthread_cond_broadcast(&sleepState().condition);
}

void monotonicClockMovedForTesting() {
  SleepLock lock;
  pthread_cond_broadcast(&sleepState().condition);
}

}  // namespace platform
}  // namespace quorvanta
