#ifndef QUORVANTA_PLATFORM_MONOTONICSLEEPER_H_
#define QUORVANTA_PLATFORM_MONOTONICSLEEPER_H_

#include <cstdint>

#include "platform/Clocks.h"

namespace quorvanta {
namespace platform {

// A sleep measured on the monotonic clock: a step of the wall clock neither
// stretches nor shortens it. Another thread can cancel it. Every sleeper
// waits on one process-wide condition bound to CLOCK_MONOTONIC; a sleeper
// must outlive its sleeps. Any thread may call any operation. While a test
// clock is set, sleeps read it again every millisecond of real time, so a
// test that moves it needs to wake nothing.
class MonotonicSleeper {
 public:
  MonotonicSleeper() : cancelled_(false) {}

  // Waits until monotonicMillis() reads at least deadline, or until the
  // sleeper is cancelled. True when the deadline was reached;
  // false, at once, once the sleeper is cancelled.
  bool sleepUntil(int64_t deadline);
  // The same for a deadline millis from now.
  bool sleepFor(int64_t millis);

  // Ends the current sleep and makes every later one return false at once.
  void cancel();
  bool isCancelled() const;

 private:
  MonotonicSleeper(const MonotonicSleeper&) = delete;
  MonotonicSleeper& operator=(const MonotonicSleeper&) = delete;

  bool cancelled_;  // guarded by the process-wide sleep lock
};

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_MONOTONICSLEEPER_H_
