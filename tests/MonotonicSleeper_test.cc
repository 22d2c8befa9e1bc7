#include "platform/MonotonicSleeper.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "gtest/gtest.h"

namespace quorvanta {
namespace platform {
namespace {

using std::chrono::seconds;

// The clock that sleeps read while it is set; counts the reads.
class TestClock {
 public:
  explicit TestClock(int64_t start) : now_(start), reads_(0) {
    setMonotonicClockForTesting([this] {
      ++reads_;
      return now_.load();
    });
  }
  ~TestClock() { setMonotonicClockForTesting(nullptr); }

  // Moves the clock and returns once a sleeper has read it again.
  void moveTo(int64_t now) {
    int before = reads_;
    now_ = now;
    monotonicClockMovedForTesting();
    while (reads_ == before) std::this_thread::yield();
  }

 private:
  std::atomic<int64_t> now_;
  std::atomic<int> reads_;
};

TEST(MonotonicSleeperTest, SleepEndsWhenTheMonotonicClockReachesItsDeadline) {
  TestClock clock(1000);
  MonotonicSleeper sleeper;
  std::future<bool> slept =
      std::async(std::launch::async, [&] { return sleeper.sleepUntil(31000); });
  clock.moveTo(30999);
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
  clock.moveTo(1);  // the sleep has begun
  sleeper.cancel();
  ASSERT_EQ(std::future_status::ready, slept.wait_for(seconds(20)));
  EXPECT_FALSE(slept.get());
  EXPECT_FALSE(sleeper.sleepFor(600000));
  EXPECT_TRUE(sleeper.isCancelled());
}

TEST(MonotonicSleeperTest, RealClockIsTheMonotonicOne) {
  auto monotonic = [] {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  };
  int64_t before = monotonic();
  int64_t read = monotonicMillis();
  int64_t after = monotonic();
  EXPECT_LE(before, read);
  EXPECT_GE(after, read);
  MonotonicSleeper sleeper;
  EXPECT_TRUE(sleeper.sleepFor(5));
  EXPECT_GE(monotonic(), after + 5);
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
