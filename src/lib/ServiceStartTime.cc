/*
 * Holds one process-wide number in an atomic, so setting and reading need no lock.
 */
#include "lib/ServiceStartTime.h"

#include <atomic>

namespace quorvanta {

namespace {
std::atomic<int64_t> startTime(0);
}

void setServiceStartTime(int64_t seconds) { startTime.store(seconds); }

int64_t getServiceStartTime() { return startTime.load(); }

}  // namespace quorvanta
