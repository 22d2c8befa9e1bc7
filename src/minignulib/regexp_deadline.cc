#include "minignulib/regexp_deadline.h"

RxDeadline::RxDeadline(long long limit_ms)
    : end_(std::chrono::steady_clock::now() +
           std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms)),
      unlimited_(limit_ms < 0) {}

bool RxDeadline::passed() {
  if (!passed_ && !unlimited_) passed_ = std::chrono::steady_clock::now() >= end_;
  return passed_;
}
