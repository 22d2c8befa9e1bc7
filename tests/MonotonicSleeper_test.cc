/*
 * Runs sleeps on a second thread while the test moves a fake monotonic clock, so deadlines of half
 * a minute or ten minutes need no real waiting. TestClock installs itself as the process-wide
 * clock hook and counts reads, which tells the test that the sleeper has seen a change. The hook
 * has to be cleared again before a test can use the real clock.
 */
#include "platform/MonotonicSleeper.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <future>

#include "WaitUntil.h"
#include "gtest/gtest.h"
#include "platform/Clocks.h"
#include "platform/PerfCounters.h"

namespace quorvanta {
namespace platform {
namespace {

using std::chrono::seconds;

// The monotonic clock that sleeps read while it is set, in milliseconds;
// counts the reads.
class TestClock {
 public:
  explicit TestClock(int64_t startMillis) : now_(startMillis), reads_(0) {
    setMonotonicClockForTesting([this] {
      ++reads_;
      // The hook answers in microseconds, so 31000 ms becomes 31000000. The sleeper's thread calls
      // this while the test moves the clock, hence the atomics.
      return now_.load() * 1000;
    });
  }
  ~TestClock() { setMonotonicClockForTesting(nullptr); }

  void moveTo(int64_t millis) { now_ = millis; }
  // True once a sleeper has read the clock twice more: at least once after
  // anything the test set before.
  bool readAgain() {
    // If 5 reads are counted here, read 6 counts itself before it loads the time and so sees what
    // the test set; read 7 shows that the sleeper went on after it.
    int before = reads_;
    return waitUntil([&] { return reads_ >= before + 2; });
  }

 private:
  std::atomic<int64_t> now_;
  std::atomic<int> reads_;
};

TEST(MonotonicSleeperTest, SleepEndsWhenTheMonotonicClockReachesItsDeadline) {
  // Declared first and so destroyed last: the future waits for its thread, which still reads this
  // clock and uses the sleeper.
  TestClock clock(1000);
  MonotonicSleeper sleeper;
  std::future<bool> slept =
      std::async(std::launch::async, [&] { return sleeper.sleepUntil(31000); });
  clock.moveTo(30999);
  ASSERT_TRUE(clock.readAgain());
  // One millisecond short of the deadline the sleep must still be running; the zero wait only
  // polls.
  EXPECT_EQ(std::future_status::timeout, slept.wait_for(std::chrono::milliseconds(0)));
  clock.moveTo(31000);
  ASSERT_EQ(std::future_status::ready, slept.wait_for(seconds(20)));
  EXPECT_TRUE(slept.get());
}

TEST(MonotonicSleeperTest, CancelEndsTheSleepAndEveryLaterOneAtOnce) {
  TestClock clock(0);
  MonotonicSleeper sleeper;
  std::future<bool> slept =
      std::async(std::launch::async, [&] { return sleeper.sleepUntil(600000); });
  ASSERT_TRUE(clock.readAgain());  // the sleep has begun
  sleeper.cancel();
  ASSERT_EQ(std::future_status::ready, slept.wait_for(seconds(20)));
  EXPECT_FALSE(slept.get());
  // The fake clock stands at 0, so this sleep could not run out by itself; it returns because the
  // cancellation lasts.
  EXPECT_FALSE(sleeper.sleepFor(600000));
  EXPECT_TRUE(sleeper.isCancelled());
}

TEST(MonotonicSleeperTest, RealClockIsTheMonotonicOne) {
  auto monotonic = [] {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  };
  int64_t before = monotonic();
  int64_t read = monotonicMicros();
  int64_t after = monotonic();
  EXPECT_LE(before, read);
  EXPECT_GE(after, read);
  MonotonicSleeper sleeper;
  EXPECT_TRUE(sleeper.sleepFor(5));
  // The argument is in milliseconds, so 5 means 5000 microseconds. Counting from a reading taken
  // before the sleep keeps the bound valid.
  EXPECT_GE(monotonic(), after + 5000);
}

// Every reader of the monotonic clock follows the one test hook.
TEST(MonotonicClockTest, EveryReadingFollowsTheTestClock) {
  setMonotonicClockForTesting([] { return int64_t{1234567}; });
  EXPECT_TRUE(monotonicClockIsSetForTesting());
  EXPECT_EQ(1234567, monotonicMicros());
  // Whole milliseconds drop the remaining 567 microseconds, while the two floating-point readings
  // below keep them.
  EXPECT_EQ(1234, monotonicMillis());
  EXPECT_DOUBLE_EQ(1.234567, monotonicSeconds());
  EXPECT_DOUBLE_EQ(1234.567, counterClockMillis());
  setMonotonicClockForTesting(nullptr);
  EXPECT_FALSE(monotonicClockIsSetForTesting());
  EXPECT_GT(monotonicMicros(), 1234567);
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
