#ifndef QUORVANTA_LIB_PEERACCESS_H_
#define QUORVANTA_LIB_PEERACCESS_H_

#include <functional>
#include <string>
#include <vector>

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

// The peer rule of every channel: a peer whose socket lives on this host (a
// loopback peer, or a local process on one of the host's own addresses) is
// allowed only when that socket belongs to ownUid or to root; a loopback peer
// whose socket cannot be found is refused; any other peer is allowed only when
// its dotted address is listed in one of the serverValues (the values of the
// key Server, each a comma-separated list).
PeerDecision decidePeer(const std::string& peerAddress, const PeerOwnerLookup& ownerOfPeerSocket,
                        const std::vector<std::string>& serverValues, unsigned ownUid);

// The same rule for an accepted connection: its own address pair and this
// process's effective user.
PeerDecision decideConnection(const Socket& connection,
                              const std::vector<std::string>& serverValues);

// The same for a connection accepted on a listener bound to listening. A
// listener bound to one address accepts every connection on that address, so
// only one bound to all addresses has to ask the connection for its own.
PeerDecision decideConnection(const Socket& connection, const sockaddr_in& listening,
                              const std::vector<std::string>& serverValues);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_PEERACCESS_H_
