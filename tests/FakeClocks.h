// Every clock of the process under the test's hand while an object lives:
// the wall clock and the monotonic one (which sleeps, time-outs, timers and
// the performance counters read) stand still until the test moves them.
#ifndef QUORVANTA_TESTS_FAKECLOCKS_H_
#define QUORVANTA_TESTS_FAKECLOCKS_H_

#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/Clocks.h"

namespace quorvanta {
namespace testing {

class FakeClocks {
 public:
  FakeClocks() {
    wallMicroseconds_ = int64_t{1700000000} * 1000000;
    monotonicMicroseconds_ = int64_t{1000} * 1000000;
    platform::setWallClockForTesting(&wall);
    platform::setMonotonicClockForTesting([] { return monotonicMicroseconds_.load(); });
  }
  ~FakeClocks() {
    platform::setWallClockForTesting(nullptr);
    platform::setMonotonicClockForTesting(nullptr);
  }
  FakeClocks(const FakeClocks&) = delete;
  FakeClocks& operator=(const FakeClocks&) = delete;

  // Time passes: both clocks move on.
  static void advance(double seconds) {
    const int64_t micros = std::llround(seconds * 1e6);
    monotonicMicroseconds_ += micros;
    wallMicroseconds_ += micros;
  }
  // The system time is set: only the wall clock moves.
  static void stepWall(int64_t seconds) { wallMicroseconds_ += seconds * 1000000; }

 private:
  static platform::WallTime wall() {
    const int64_t now = wallMicroseconds_;
    return platform::WallTime{now / 1000000, now % 1000000};
  }

  static inline std::atomic<int64_t> wallMicroseconds_{0};
  static inline std::atomic<int64_t> monotonicMicroseconds_{0};
};

}  // namespace testing
}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_FAKECLOCKS_H_
