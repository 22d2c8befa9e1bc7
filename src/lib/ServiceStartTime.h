#ifndef QUORVANTA_LIB_SERVICESTARTTIME_H_
#define QUORVANTA_LIB_SERVICESTARTTIME_H_

#include <cstdint>

namespace quorvanta {

// The start time of the service host of the program that runs the library,
// in whole seconds since 1970-01-01 UTC. The service host sets it when it is
// made; 0 until then. The library reads it here instead of from the host, so
// it does not depend on the program that hosts it. Safe on any thread.
void setServiceStartTime(int64_t seconds);
int64_t getServiceStartTime();

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_SERVICESTARTTIME_H_
