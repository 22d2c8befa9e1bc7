#ifndef QUORVANTA_PLATFORM_SOCKDIAG_H_
#define QUORVANTA_PLATFORM_SOCKDIAG_H_

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <netinet/in.h>

#include <cstdint>

#include "platform/NetlinkQuery.h"

namespace quorvanta {
namespace platform {
namespace sockdiag {

// The sock_diag messages of the TCP socket lookups (SocketOwner,
// ListenerConnections).

// This thread's sock_diag query channel, opened on first use and kept, so
// that a lookup costs one request and its answer.
NetlinkQuery& threadChannel();

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// A request for TCP sockets of the family in any state: one socket (its
// addresses then set by the caller), or with dump every socket whose source
// and destination ports are these (network order; 0 matches any port).
Request tcpRequest(int family, bool dump, uint16_t sourcePort, uint16_t destinationPort);

// The socket an answer message describes; null with *error set to the
// errno an NLMSG_ERROR carries (ENOENT: no such socket), or to EBADMSG for
// a message of another kind or too short.
const inet_diag_msg* entryIn(const nlmsghdr& message, int* error);

// The IPv4 address of an entry's end (idiag_src or idiag_dst): its own in
// an IPv4 entry, the mapped one (::ffff:a.b.c.d) in an IPv6 entry. False
// for any other IPv6 address.
bool ipv4Of(const inet_diag_msg& entry, const uint32_t words[4], in_addr* address);

// The states a connection's peer can be in once the connection has been
// accepted; a socket still connecting may have reused a reset peer's ends.
bool isPastHandshake(uint8_t state);

// The socket's cookie, as SO_COOKIE gives it for the same socket.
uint64_t cookieOf(const inet_diag_msg& entry);

}  // namespace sockdiag
}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SOCKDIAG_H_
