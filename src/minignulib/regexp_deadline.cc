/*
 * Fixes the end time at the first reading, then latches: once past, later calls skip the clock.
 */
#include "minignulib/regexp_deadline.h"

bool RxDeadline::passed() {
  if (passed_ || limit_ms_ < 0) return passed_;
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    end_ = now + std::chrono::milliseconds(limit_ms_);
    return false;
  }
  passed_ = now >= end_;
  return passed_;
}
