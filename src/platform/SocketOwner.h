#ifndef QUORVANTA_PLATFORM_SOCKETOWNER_H_
#define QUORVANTA_PLATFORM_SOCKETOWNER_H_

#include <netinet/in.h>

#include <string>

namespace quorvanta {
namespace platform {

// Who holds the other end of a TCP connection when that end lives on this host.
struct SocketOwner {
  enum Status {
    kFound,     // uid holds the owner of a socket that a process still holds
    kOrphaned,  // the socket is here, but no process holds it any more
    kNotFound,  // no such socket here: a remote peer, or a socket already gone
    kFailed,    // the lookup itself failed; detail says why
  };
  Status status;
  unsigned uid;
  std::string detail;
};

// Looks up, with one sock_diag query for exactly that socket, the IPv4 TCP
// socket on this host whose local end is `peer` and whose remote end is
// `local`: the peer's side of the accepted connection `connection` (its
// descriptor), in any state past the handshake. A socket closed by its
// process (orphaned, or in TIME-WAIT) has no owner: kOrphaned. Only a socket
// with exactly these two ends counts (the kernel answers with a listener on
// the peer's address and port when it finds no connected socket). A peer
// that resets the connection frees its ends for any new socket, so one found
// while still connecting, or when `connection` is closed after the query, is
// not the peer: kNotFound. Any thread may call it.
SocketOwner findPeerSocketOwner(int connection, const sockaddr_in& local,
                                const sockaddr_in& peer);

// The effective user id of this process (which never changes it).
unsigned effectiveUserId();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SOCKETOWNER_H_
