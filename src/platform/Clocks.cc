/*
 * Answers the wall and monotonic clocks from the system or from a test function. The wall clocks
 * share one atomic function pointer, null meaning the system clock. The monotonic readings share a
 * callable behind a mutex and all go through monotonicMicros(), so one setting governs every unit.
 */
#include "platform/Clocks.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvanta {
namespace platform {

namespace {

std::atomic<WallTime (*)()> wallClockSetting{nullptr};

// The monotonic test clock. The flag keeps the lock off the real clock's path.
struct MonotonicSetting {
  std::mutex mutex;
  // Shared, so that a reader can keep the function alive while a setter replaces it.
  std::shared_ptr<std::function<int64_t()>> clock;
  std::atomic<bool> set{false};
};

MonotonicSetting& monotonicSetting() {
  static MonotonicSetting* setting = new MonotonicSetting;  // never destroyed
  return *setting;
}

int64_t realMonotonicMicros() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

WallTime wallClock() {
  if (WallTime (*clock)() = wallClockSetting.load(std::memory_order_acquire)) return clock();
  struct timeval now;
  gettimeofday(&now, nullptr);
  return WallTime{static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_usec)};
}

int64_t coarseWallClockNanos() {
  if (WallTime (*clock)() = wallClockSetting.load(std::memory_order_acquire)) {
    const WallTime now = clock();
    // Both terms are nanoseconds: 2 seconds and 5 microseconds give 2000005000.
    return now.seconds * 1000000000 + now.microseconds * 1000;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t coarseWallClockTickNanos() {
  struct timespec tick;
  if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return 10000000;  // HZ=100: the coarsest
  return static_cast<int64_t>(tick.tv_sec) * 1000000000 + tick.tv_nsec;
}

int64_t monotonicMicros() {
  MonotonicSetting& setting = monotonicSetting();
  if (!setting.set.load(std::memory_order_acquire)) return realMonotonicMicros();
  std::shared_ptr<std::function<int64_t()>> clock;
  {
    // Only the pointer is copied under the lock. The function runs outside it, so a test clock
    // that sets the clock again does not deadlock.
    std::lock_guard<std::mutex> lock(setting.mutex);
    clock = setting.clock;
  }
  // The clock may have been cleared between the flag check and the lock; the real clock then
  // answers.
  return clock ? (*clock)() : realMonotonicMicros();
}

int64_t monotonicMillis() { return monotonicMicros() / 1000; }

double monotonicSeconds() { return static_cast<double>(monotonicMicros()) / 1e6; }

void setWallClockForTesting(WallTime (*clock)()) {
  wallClockSetting.store(clock, std::memory_order_release);
}

void setMonotonicClockForTesting(std::function<int64_t()> microseconds) {
  MonotonicSetting& setting = monotonicSetting();
  std::lock_guard<std::mutex> lock(setting.mutex);
  // The flag is taken before the move below empties the function. A reader that sees it early
  // waits for the mutex held here, and so finds the new clock.
  setting.set.store(static_cast<bool>(microseconds), std::memory_order_release);
  setting.clock = microseconds
                      ? std::make_shared<std::function<int64_t()>>(std::move(microseconds))
                      : nullptr;
}

bool monotonicClockIsSetForTesting() {
  return monotonicSetting().set.load(std::memory_order_acquire);
}

}  // namespace platform
}  // namespace quorvanta
