/*
 * Each call overwrites one stored clock reading, so elapsed() needs start() first and stop() after
 * it.
 */
#include "lib/Timer.h"

#include <algorithm>

#include "platform/Clocks.h"

namespace quorvanta {

double Timer::start() {
  start_ = platform::monotonicSeconds();
  return start_;
}

double Timer::stop() {
  stop_ = platform::monotonicSeconds();
  return stop_;
}

double probeSeconds(const Timer& timer) { return std::max(timer.elapsed(), 0.000001); }

}  // namespace quorvanta
