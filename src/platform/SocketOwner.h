#ifndef QUORVANTA_PLATFORM_SOCKETOWNER_H_
#define QUORVANTA_PLATFORM_SOCKETOWNER_H_

#include <netinet/in.h>

#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// Who holds the other end of a TCP connection when that end lives on this host.
struct SocketOwner {
  enum Status {
    kFound,     // uid holds the owner of a socket that a process still holds
    kOrphaned,  // the socket is here, but no process holds it any more
    kNotFound,  // no such socket here: a remote peer, or a socket already gone
    kReset,     // the connection was reset by its peer, whose socket can no
                // longer be found nor told from a new one on its ends
    kGone,      // the peer closed the connection and no socket of it is here:
                // a socket of this host that closes is forgotten within
                // seconds (a second with TCP_LINGER2), and cannot be told
                // from a remote one then
    kFailed,    // the lookup itself failed; detail says why
  };
  Status status;
  unsigned uid;
  std::string detail;
};

// The lookups below look for the TCP socket on this host whose local end
// is `peer` and whose remote end is `local`: the peer's side of the accepted
// connection `connection` (its descriptor), in any state past the handshake.
// An IPv6 socket connected through the IPv4-mapped forms of these addresses
// counts as well. A socket closed by its process (orphaned, or in TIME-WAIT)
// has no owner: kOrphaned. Only a socket with exactly these two ends counts
// (the kernel answers with a listener on the peer's address and port when it
// finds no connected socket). A peer that resets the connection frees its
// ends for any new socket, so one found while still connecting, or when
// `connection` is closed after the search, is not the peer. Any thread may
// call them; each thread keeps a query socket of its own.

// One sock_diag query for exactly that socket, which costs about as much as
// a system call. It does not see a socket bound to a device
// (SO_BINDTODEVICE): kNotFound. A connection closed by then: kReset.
SocketOwner findPeerSocketOwner(int connection, const sockaddr_in& local,
                                const sockaddr_in& peer);

// Two sock_diag dumps (IPv4 and IPv6 sockets) filtered by the two ports, the
// addresses compared here: finds a socket bound to a device too, but walks
// every TCP socket of the host (milliseconds with thousands of them). When
// several sockets past the handshake have these ends, none of them is known
// to be the peer: kOrphaned. A connection closed by the end of the search:
// kReset. Nothing found while the peer has closed its side (the connection
// half-closed by then): kGone.
SocketOwner searchPeerSocketOwner(int connection, const sockaddr_in& local,
                                  const sockaddr_in& peer);

// The ends of a connection accepted on this host: its own and its peer's.
struct ConnectionEnds {
  sockaddr_in local;
  sockaddr_in peer;
};

// The search of searchPeerSocketOwner for several connections accepted on
// one port (every local.sin_port the same) in its two dumps: (*owners)[i] is
// what it finds for connections[i] (kFound, kOrphaned, or kNotFound). The
// connections' own states are not looked at. False, error naming the step
// and the system's text, when a dump fails.
bool searchPeerSocketOwners(const std::vector<ConnectionEnds>& connections,
                            std::vector<SocketOwner>* owners, std::string* error);

// The TCP state of a connection (TCP_INFO): 0, or errno.
int tcpStateOf(int connection, int* state);

// The effective user id of this process (which never changes it).
unsigned effectiveUserId();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_SOCKETOWNER_H_
