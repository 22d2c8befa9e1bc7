#ifndef QUORVANTA_PLATFORM_STOPSIGNALS_H_
#define QUORVANTA_PLATFORM_STOPSIGNALS_H_

namespace quorvanta {
namespace platform {

// Blocks SIGTERM and SIGINT for the calling thread and the threads it starts
// afterwards, so that only waitForStopSignal receives them. Call it before
// any other thread exists.
void blockStopSignals();

// Waits until SIGTERM or SIGINT arrives; returns the signal's number.
int waitForStopSignal();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_STOPSIGNALS_H_
