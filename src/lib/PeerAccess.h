#ifndef QUORVANTA_LIB_PEERACCESS_H_
#define QUORVANTA_LIB_PEERACCESS_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/AddressLocality.h"
#include "platform/SocketOwner.h"

namespace quorvanta {

class Socket;

// Whether a connected peer may use a channel of this system, and why not.
struct PeerDecision {
  bool allowed;
  std::string reason;  // empty when allowed
};

// Finds the owner of the peer's socket when it lives on this host.
typedef std::function<platform::SocketOwner()> PeerOwnerLookup;

// Tells whether this host delivers the peer's address to itself.
typedef std::function<platform::AddressLocality()> PeerLocalityLookup;

// The peer rule of every channel. A peer is local when its address is a
// loopback one or one this host delivers to itself, or when its socket is on
// this host in any state (closed by its process included). A local peer is
// allowed only when its socket belongs to ownUid or to root: one whose owner
// is unknown is refused, whatever Server lists. Any other peer is allowed only
// when its dotted address is listed in one of the serverValues (the values of
// the key Server, each a comma-separated list); one whose locality cannot be
// told is refused.
//
// ownerOfPeerSocket is the quick lookup, which misses some sockets (bound to
// a device); searchForPeerSocket the thorough one. The search is made only
// for a listed peer that the lookup did not find (any other such peer is
// refused anyway), and a peer is refused when it fails, finds the connection
// reset, or finds nothing once the peer has closed its side (kGone: a socket
// of this host, closed and forgotten since, looks remote). Each lookup is
// made at most once, and only when needed.
PeerDecision decidePeer(const std::string& peerAddress, const PeerOwnerLookup& ownerOfPeerSocket,
                        const PeerOwnerLookup& searchForPeerSocket,
                        const PeerLocalityLookup& localityOfPeerAddress,
                        const std::vector<std::string>& serverValues, unsigned ownUid);

// The same rule for an accepted connection, asked at once: its own address
// pair, the host's addresses and routes now, and this process's effective
// user.
PeerDecision decideConnection(const Socket& connection,
                              const std::vector<std::string>& serverValues);

// The same for a connection accepted on a listener bound to listening. A
// listener bound to one address accepts every connection on that address, so
// only one bound to all addresses has to ask the connection for its own.
PeerDecision decideConnection(const Socket& connection, const sockaddr_in& listening,
                              const std::vector<std::string>& serverValues);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_PEERACCESS_H_
