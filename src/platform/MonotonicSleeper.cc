#include "platform/MonotonicSleeper.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>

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

// How long one wait may last while a test clock is set.
const int64_t kTestClockPollMillis = 1;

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

bool MonotonicSleeper::sleepUntil(int64_t deadline) {
  SleepLock lock;
  for (;;) {
    if (cancelled_) return false;
    int64_t now = monotonicMillis();
    if (now >= deadline) return true;
    // Wakes at the deadline, on a cancel, or spuriously: each is checked
    // again above. A test clock moves without a signal: it is polled.
    int64_t wait = deadline - now;
    if (monotonicClockIsSetForTesting()) wait = std::min(wait, kTestClockPollMillis);
    timespec until = realDeadlineAfter(wait);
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

}  // namespace platform
}  // namespace quorvanta
