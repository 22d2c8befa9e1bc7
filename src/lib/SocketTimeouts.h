#ifndef QUORVANTA_LIB_SOCKETTIMEOUTS_H_
#define QUORVANTA_LIB_SOCKETTIMEOUTS_H_

#include <string>

namespace quorvanta {

// The connect and transfer time-out of outgoing connections, in milliseconds,
// from the process-wide configuration: LocalSocketTimeoutMillisec (default
// "100") for the host text "127.0.0.1" exactly, SocketTimeoutMillisec
// (default "500") for every other host text. Throws Exception "Cannot access
// Configuration" without a holder, and "Cannot access ConfigurationFileAccess
// or xml is poorly formed." without a loaded store.
int configuredSocketTimeoutMillis(const std::string& host);

// Milliseconds as a wait pair: up to 1000 all in microseconds, above that
// whole seconds and the remainder in microseconds.
void splitTimeoutMillis(int millis, int& seconds, int& microseconds);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_SOCKETTIMEOUTS_H_
