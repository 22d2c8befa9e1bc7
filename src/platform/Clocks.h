#ifndef QUORVANTA_PLATFORM_CLOCKS_H_
#define QUORVANTA_PLATFORM_CLOCKS_H_

#include <cstdint>
#include <functional>

namespace quorvanta {
namespace platform {

// The wall clock: time since 1970-01-01 UTC. It steps when the system time
// is set, so it tells when something happened, never how long it took.
struct WallTime {
  int64_t seconds;
  int64_t microseconds;  // 0 to 999999
};
WallTime wallClock();

// The coarse wall clock, in nanoseconds since 1970-01-01 UTC: the clock that
// stamps the times of files, which lags the precise one by up to one tick
// of coarseWallClockTickNanos(). Under the wall clock's test seam, the time
// that seam gives.
int64_t coarseWallClockNanos();
int64_t coarseWallClockTickNanos();

// The process's one monotonic clock, in microseconds. It never steps back
// nor jumps with the system time; only differences of two readings mean
// anything. The other two readings are the same clock in other units.
int64_t monotonicMicros();
int64_t monotonicMillis();   // monotonicMicros() / 1000
double monotonicSeconds();  // monotonicMicros() / 1e6

// Test seams: each clock answers what the function gives until it is set
// again with null. Safe while other threads read the clocks. Monotonic
// sleeps follow the test clock too (see MonotonicSleeper).
void setWallClockForTesting(WallTime (*clock)());
void setMonotonicClockForTesting(std::function<int64_t()> microseconds);
bool monotonicClockIsSetForTesting();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_CLOCKS_H_
