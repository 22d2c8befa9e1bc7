#ifndef QUORVANTA_PLATFORM_CLOCKS_H_
#define QUORVANTA_PLATFORM_CLOCKS_H_

#include <cstdint>

namespace quorvanta {
namespace platform {

// The wall clock: time since 1970-01-01 UTC. It steps when the system time
// is set, so it tells when something happened, never how long it took.
struct WallTime {
  int64_t seconds;
  int64_t microseconds;  // 0 to 999999
};
WallTime wallClock();

// The monotonic clock in seconds, at microsecond resolution. It never steps
// back nor jumps with the system time; only differences of two readings
// mean anything.
double monotonicSeconds();

// Test seams: the clock answers what the function gives until it is set
// again with null. Safe while other threads read the clock.
void setWallClockForTesting(WallTime (*clock)());
void setMonotonicClockForTesting(double (*clock)());

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_CLOCKS_H_
