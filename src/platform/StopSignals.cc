/*
 * Blocks the stop signals, then collects them with sigwait, so no handler runs.
 */
#include "platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>

namespace quorvanta {
namespace platform {

namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

void blockStopSignals() {
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// The signals must already be blocked in every thread, or their default action can end the
// process.
int waitForStopSignal() {
  sigset_t signals = stopSignals();
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  return signal;
}

}  // namespace platform
}  // namespace quorvanta
