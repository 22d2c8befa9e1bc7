#include "lib/Timer.h"

#include "lib/Utils.h"

namespace quorvanta {

double Timer::start() {
  start_ = nowSeconds();
  return start_;
}

double Timer::stop() {
  stop_ = nowSeconds();
  return stop_;
}

}  // namespace quorvanta
