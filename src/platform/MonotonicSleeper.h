#ifndef QUORVANTA_PLATFORM_MONOTONICSLEEPER_H_
#define QUORVANTA_PLATFORM_MONOTONICSLEEPER_H_

#include <cstdint>
#include <functional>

namespace quorvanta {
namespace platform {

// Milliseconds on the monotonic clock, which a change of the system time
// never moves (or on the test clock, when one is set).
int64_t monotonicMillis();

// A sleep measured on the monotonic clock: a step of the wall clock neither
// stretches nor shortens it. Another thread can cancel it. Every sleeper
// waits on one process-wide condition bound to CLOCK_MONOTONIC; a sleeper
// must outlive its sleeps. Any thread may call any operation.
class MonotonicSleeper {
 public:
  MonotonicSleeper() : cancelled_(false) {}

  // Waits until the monotonic clock reads at least deadline (milliseconds),
  // or until the sleeper is cancelled. True when the deadline was reached;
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

// Test seam: sleeps and monotonicMillis read this clock instead of the
// monotonic one; null restores it. After moving what the test clock returns,
// call monotonicClockMovedForTesting so that sleepers read it again. The
// clock is read under the sleep lock: it must not sleep or cancel.
void setMonotonicClockForTesting(std::function<int64_t()> now);
void monotonicClockMovedForTesting();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_MONOTONICSLEEPER_H_
