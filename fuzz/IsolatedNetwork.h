// Keeps the network requests of fuzz inputs on this process's own loopback:
// the calling thread, and every thread it starts afterwards, moves into a
// network namespace of its own whose only interface is a loopback that is
// up. Probes, page fetches, delegates, directory queries and name lookups
// then reach no other host and no service of this machine, whatever address
// an input names. Needs root (CAP_SYS_ADMIN).
#ifndef QUORVANTA_FUZZ_ISOLATEDNETWORK_H_
#define QUORVANTA_FUZZ_ISOLATEDNETWORK_H_

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qvfuzz {

// True once the calling thread runs in the namespace; tried once.
inline bool isolateNetwork() {
  static const bool isolated = [] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq loopback;
    std::memset(&loopback, 0, sizeof(loopback));
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
    ::close(fd);
    return up;
  }();
  return isolated;
}

}  // namespace qvfuzz

#endif  // QUORVANTA_FUZZ_ISOLATEDNETWORK_H_
