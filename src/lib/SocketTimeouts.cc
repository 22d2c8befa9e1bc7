/*
 * Looks up the configured time-out for a host and splits milliseconds into the pair that
 * Socket::connect stores and waits on.
 */
#include "lib/SocketTimeouts.h"

#include <climits>
#include <cstdint>

#include "lib/ConfigurationFileAccess.h"
#include "lib/ConfiguratorObjAccess.h"
#include "lib/Exception.h"

namespace quorvanta {

int configuredSocketTimeoutMillis(const std::string& host) {
  ConfiguratorObjAccess* holder = ConfiguratorObjAccess::getInstance();
  if (holder == nullptr) throw Exception(__FILE__, __LINE__, "Cannot access Configuration", 0);
  // The store is asked on every call, as nothing is cached here.
  ConfigurationFileAccess* store = holder->getConfigurationFileAccess();
  if (store == nullptr || !store->isLoaded()) {
    throw Exception(__FILE__, __LINE__,
                    "Cannot access ConfigurationFileAccess or xml is poorly formed.", 0);
  }
  if (host == "127.0.0.1") return store->getIntOrDefault("LocalSocketTimeoutMillisec", "100");
  return store->getIntOrDefault("SocketTimeoutMillisec", "500");
}

void splitTimeoutMillis(int millis, int& seconds, int& microseconds) {
  // 1000 gives (0, 1000000), just within the cap that capWait sets; 1500 gives (1, 500000).
  if (millis <= 1000) {
    // A negative time-out stays negative (a wait refuses it), without overflow.
    int64_t micros = static_cast<int64_t>(millis) * 1000;
    seconds = 0;
    // -3000000 milliseconds would be -3000000000 microseconds, below the range of an int, so
    // INT_MIN is used.
    microseconds = micros < INT_MIN ? INT_MIN : static_cast<int>(micros);
    return;
  }
  seconds = millis / 1000;
  microseconds = (millis % 1000) * 1000;
}

}  // namespace quorvanta
