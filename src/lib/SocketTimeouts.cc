#include "lib/SocketTimeouts.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace quorvanta {

int configuredSocketTimeoutMillis(const std::string& host) {
  // Until the process-wide configuration holder is wired in, the defaults.
  const char* fallback = host == "127.0.0.1" ? "100" : "500";
  return std::atoi(fallback);
}

void splitTimeoutMillis(int millis, int& seconds, int& microseconds) {
  if (millis <= 1000) {
    // A negative time-out stays negative (a wait refuses it), without overflow.
    int64_t micros = static_cast<int64_t>(millis) * 1000;
    seconds = 0;
    microseconds = micros < INT_MIN ? INT_MIN : static_cast<int>(micros);
    return;
  }
  seconds = millis / 1000;
  microseconds = (millis % 1000) * 1000;
}

}  // namespace quorvanta
