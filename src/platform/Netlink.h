#ifndef QUORVANTA_PLATFORM_NETLINK_H_
#define QUORVANTA_PLATFORM_NETLINK_H_

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quorvanta {
namespace platform {

// Sends a request to the kernel over a netlink channel, again when a signal
// interrupts it: the count sent, or -1 with errno set.
inline ssize_t sendToKernel(int channel, const void* message, size_t size) {
  sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof(kernel));
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(channel, message, size, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  return sent;
}

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_NETLINK_H_
