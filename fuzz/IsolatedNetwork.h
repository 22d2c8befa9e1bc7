// Keeps the network requests of fuzz inputs on this process's own loopback:
// the calling thread, and every thread it starts afterwards, moves into a
// network namespace of its own whose only interface is a loopback that is
// up. Probes, page fetches, delegates, directory queries and name lookups
// then reach no other host and no service of this machine, whatever address
// an input names. Needs root (CAP_SYS_ADMIN).
#ifndef QUORVANTA_FUZZ_ISOLATEDNETWORK_H_
#define QUORVANTA_FUZZ_ISOLATEDNETWORK_H_

#include <sched.h>

#include "../tests/PrivateNetwork.h"

namespace qvfuzz {

// True once the calling thread runs in the namespace; tried once.
inline bool isolateNetwork() {
  static const bool isolated = [] {
    return ::unshare(CLONE_NEWNET) == 0 && quorvanta::privatenet::configureLoopback({});
  }();
  return isolated;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_ISOLATEDNETWORK_H_
