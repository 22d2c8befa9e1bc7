// A bounded wait for a condition another thread or process brings about, so
// that a regression fails the test instead of hanging it.
#ifndef QUORVANTA_TESTS_WAITUNTIL_H_
#define QUORVANTA_TESTS_WAITUNTIL_H_

#include <chrono>
#include <functional>
#include <thread>

namespace quorvanta {

// Polls until the condition holds or the time is over; the condition's last
// value.
inline bool waitUntil(const std::function<bool()>& condition, int millis = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_WAITUNTIL_H_
