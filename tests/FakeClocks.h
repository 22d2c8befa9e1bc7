// Both clocks of the process under the test's hand while an object lives:
// they stand still until the test moves them.
#ifndef QUORVANTA_TESTS_FAKECLOCKS_H_
#define QUORVANTA_TESTS_FAKECLOCKS_H_

#include <atomic>
#include <cstdint>

#include "platform/Clocks.h"

namespace quorvanta {
namespace testing {

class FakeClocks {
 public:
  FakeClocks() {
    wallMicroseconds_ = int64_t{1700000000} * 1000000;
    monotonic_ = 1000.0;
    platform::setWallClockForTesting(&wall);
    platform::setMonotonicClockForTesting(&monotonic);
  }
  ~FakeClocks() {
    platform::setWallClockForTesting(nullptr);
    platform::setMonotonicClockForTesting(nullptr);
  }
  FakeClocks(const FakeClocks&) = delete;
  FakeClocks& operator=(const FakeClocks&) = delete;

  // Time passes: both clocks move on.
  static void advance(double seconds) {
    monotonic_ = monotonic_ + seconds;
    wallMicroseconds_ += static_cast<int64_t>(seconds * 1e6);
  }
  // The system time is set: only the wall clock moves.
  static void stepWall(int64_t seconds) { wallMicroseconds_ += seconds * 1000000; }

 private:
  static platform::WallTime wall() {
    const int64_t now = wallMicroseconds_;
    return platform::WallTime{now / 1000000, now % 1000000};
  }
  static double monotonic() { return monotonic_; }

  static inline std::atomic<int64_t> wallMicroseconds_{0};
  static inline std::atomic<double> monotonic_{0.0};
};

}  // namespace testing
}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_FAKECLOCKS_H_
