#ifndef QUORVANTA_LIB_PEERACCESS_H_
#define QUORVANTA_LIB_PEERACCESS_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/AddressHistory.h"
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

// Tells where a connection from an address that is not this host's now came
// from, by the host's address history.
typedef std::function<platform::ConnectionOrigin()> PeerOriginLookup;

// What the peer rule may ask. Each lookup is made at most once, and only
// when needed.
struct PeerLookups {
  // The quick lookup, which misses some sockets (bound to a device).
  PeerOwnerLookup ownerOfPeerSocket;
  // The thorough one: walks every TCP socket of the host.
  PeerOwnerLookup searchForPeerSocket;
  PeerLocalityLookup localityOfPeerAddress;
  PeerOriginLookup originOfConnection;
};

// The peer rule of every channel. A peer is judged by where it was when it
// connected:
// - Its socket found on this host: allowed when it belongs to ownUid or to
//   root. A socket held by no process, or a connection reset, is refused.
// - A loopback address, or one this host delivers to itself now: a local
//   peer, refused when its owner cannot be found. Only on an address listed
//   under Server is it searched for (a socket bound to a device).
// - Any other address, by the address history: a connection made while its
//   address was this host's is judged by the owner its socket had when the
//   address left; a remote one is allowed when its dotted address is listed
//   in one of the serverValues (the values of the key Server, each a
//   comma-separated list). Where the history cannot tell, a listed peer is
//   searched for, and refused when its socket is not found while its side
//   is closed (a socket of this host, closed and forgotten since, looks
//   remote).
// A peer whose locality cannot be told is refused.
PeerDecision decidePeer(const std::string& peerAddress, const PeerLookups& lookups,
                        const std::vector<std::string>& serverValues, unsigned ownUid);

// The same rule for an accepted connection, asked at once: its own address
// pair, the host's addresses and routes now and their history, and this
// process's effective user. Every connection accepted on the listener that
// history watches must pass here before it is read (takeStamp).
PeerDecision decideConnection(const Socket& connection,
                              const std::vector<std::string>& serverValues,
                              platform::AddressHistory& history);

// The same for a connection accepted on a listener bound to listening. A
// listener bound to one address accepts every connection on that address, so
// only one bound to all addresses has to ask the connection for its own.
PeerDecision decideConnection(const Socket& connection, const sockaddr_in& listening,
                              const std::vector<std::string>& serverValues,
                              platform::AddressHistory& history);

// The log line for departures the address history took note of.
std::string describeDeparture(const std::vector<platform::AddressRange>& departed,
                              size_t connections);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_PEERACCESS_H_
