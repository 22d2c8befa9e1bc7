#include "platform/Clocks.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace quorvanta {
namespace platform {

namespace {

std::atomic<WallTime (*)()> wallClockSetting{nullptr};
std::atomic<double (*)()> monotonicClockSetting{nullptr};

}  // namespace

WallTime wallClock() {
  if (WallTime (*clock)() = wallClockSetting.load(std::memory_order_acquire)) return clock();
  struct timeval now;
  gettimeofday(&now, nullptr);
  return WallTime{static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_usec)};
}

double monotonicSeconds() {
  if (double (*clock)() = monotonicClockSetting.load(std::memory_order_acquire)) return clock();
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000) / 1e6;
}

void setWallClockForTesting(WallTime (*clock)()) {
  wallClockSetting.store(clock, std::memory_order_release);
}

void setMonotonicClockForTesting(double (*clock)()) {
  monotonicClockSetting.store(clock, std::memory_order_release);
}

}  // namespace platform
}  // namespace quorvanta
