/*
 * Decides whether a connected peer may use a channel. decideConnection settles the connection's
 * own address, decideOnAddresses stamps the connection and wraps the platform calls as lookups,
 * and decidePeer runs those lookups from the quick one to the costly ones until one settles the
 * case. A peer whose socket owner is found is judged by user id alone; the Server list counts only
 * for peers taken as remote, or to permit a thorough search. Lookups that fail lead to refusal,
 * with their detail in the reason.
 */
#include "lib/PeerAccess.h"

#include <arpa/inet.h>

#include "lib/StringUtils.h"
#include "quorvanta/Socket.h"

namespace quorvanta {

namespace {

// Tests the text prefix, dot included, so an address beginning "12." does not pass.
bool isLoopback(const std::string& address) { return address.compare(0, 4, "127.") == 0; }

// Compares text exactly: an entry counts only when written as the same dotted address, and a host
// name in the list matches no address.
bool isListed(const std::string& address, const std::vector<std::string>& serverValues) {
  for (const std::string& value : serverValues) {
    std::vector<std::string> servers;
    splitTrimmed(value, servers, ',');
    for (const std::string& server : servers) {
      if (server == address) return true;
    }
  }
  return false;
}

std::string dotted(const in_addr& address) {
  // Starts empty so that a failed conversion yields an empty string, not stray bytes.
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

const PeerDecision kAllowed{true, std::string()};

// With ownUid 998, sockets of users 998 and 0 pass, and one of user 1000 is refused even if its
// address is listed.
PeerDecision byOwner(const platform::SocketOwner& owner, unsigned ownUid) {
  if (owner.uid == ownUid || owner.uid == 0) return kAllowed;
  return PeerDecision{false, "its socket belongs to the local user " + std::to_string(owner.uid)};
}

PeerDecision unknownOwner(const std::string& detail) {
  return PeerDecision{false, "the owner of its local socket is unknown (" + detail + ")"};
}

PeerDecision byServerList(bool listed) {
  return listed ? kAllowed : PeerDecision{false, "it is not listed under Server"};
}

// A peer on an address of this host now.
PeerDecision decideLocal(platform::SocketOwner owner, bool listed, const PeerLookups& lookups,
                         unsigned ownUid) {
  // Being listed does not admit a local peer; it only earns the thorough search, and then only
  // after a plain "not found". The search replaces owner, so a refusal below carries the detail of
  // the last lookup made.
  if (listed && owner.status == platform::SocketOwner::kNotFound) {
    owner = lookups.searchForPeerSocket();
    if (owner.status == platform::SocketOwner::kFound) return byOwner(owner, ownUid);
  }
  return unknownOwner(owner.detail);
}

// A peer whose address left this host after it connected, by the owner its
// socket had then.
PeerDecision madeWhileLocal(const platform::SocketOwner& owner, unsigned ownUid) {
  // The Server list is not asked here: the peer was local when it connected, so ownership decides.
  if (owner.status == platform::SocketOwner::kFound) return byOwner(owner, ownUid);
  return PeerDecision{false,
                      "its address left this host after it connected, and the owner of its local "
                      "socket is unknown (" +
                          owner.detail + ")"};
}

// A peer on an address that is not this host's now.
PeerDecision decideByHistory(bool listed, const PeerLookups& lookups, unsigned ownUid) {
  const platform::ConnectionOrigin origin = lookups.originOfConnection();
  switch (origin.kind) {
    case platform::ConnectionOrigin::kRemote:
      return byServerList(listed);
    case platform::ConnectionOrigin::kMadeWhileLocal:
      return madeWhileLocal(origin.owner, ownUid);
    // The history cannot tell, so the steps below the switch decide.
    case platform::ConnectionOrigin::kUncertain:
      break;
  }
  // An unlisted peer would be refused as remote anyway, so the costly search is spared.
  if (!listed) return byServerList(false);
  const platform::SocketOwner owner = lookups.searchForPeerSocket();
  if (owner.status == platform::SocketOwner::kFound) return byOwner(owner, ownUid);
  // No socket of this host matches, so the peer is taken as remote, and it is already known to be
  // listed.
  if (owner.status == platform::SocketOwner::kNotFound) return kAllowed;
  return PeerDecision{false, "it may have connected from an address of this host (" +
                                 origin.detail + "), and the owner of its socket is unknown (" +
                                 owner.detail + ")"};
}

}  // namespace

// The order matters: a known owner settles the case before the list or the address is looked at,
// so a listed address cannot override a foreign local user.
PeerDecision decidePeer(const std::string& peerAddress, const PeerLookups& lookups,
                        const std::vector<std::string>& serverValues, unsigned ownUid) {
  const platform::SocketOwner owner = lookups.ownerOfPeerSocket();
  if (owner.status == platform::SocketOwner::kFound) return byOwner(owner, ownUid);
  if (owner.status == platform::SocketOwner::kReset) {
    // Its ends were free for any socket since: whose it was cannot be told.
    return PeerDecision{false, "it reset the connection before it was looked at"};
  }
  // Refused before the list is read, so no thorough search follows.
  if (owner.status == platform::SocketOwner::kOrphaned) return unknownOwner(owner.detail);
  const bool listed = isListed(peerAddress, serverValues);
  // A loopback address is local by definition, which spares the locality lookup.
  if (isLoopback(peerAddress)) return decideLocal(owner, listed, lookups, ownUid);
  const platform::AddressLocality locality = lookups.localityOfPeerAddress();
  if (locality.status == platform::AddressLocality::kFailed) {
    return PeerDecision{false, "whether its address is this host's is unknown (" +
                                   locality.detail + ")"};
  }
  if (locality.status == platform::AddressLocality::kLocal) {
    return decideLocal(owner, listed, lookups, ownUid);
  }
  // The address is not local now, but may have been when the peer connected; the history settles
  // that.
  return decideByHistory(listed, lookups, ownUid);
}

namespace {

PeerDecision decideOnAddresses(int connection, const sockaddr_in& peer, const sockaddr_in& local,
                               const std::vector<std::string>& serverValues,
                               platform::AddressHistory& history) {
  // Taken at once: it also readies the connection for reading.
  const uint32_t stamp = history.takeStamp(connection);
  // The fields are filled by position, and the first two have the same type: swapping them would
  // compile and run the thorough search first. The lambdas hold references to this function's
  // arguments and locals, so the lookups must not outlive this call.
  const PeerLookups lookups{
      [&] { return platform::findPeerSocketOwner(connection, local, peer); },
      [&] { return platform::searchPeerSocketOwner(connection, local, peer); },
      [&] { return platform::localityOf(peer.sin_addr); },
      [&] {
        return history.originOf(connection, platform::ConnectionEnds{local, peer}, stamp);
      }};
  return decidePeer(dotted(peer.sin_addr), lookups, serverValues, platform::effectiveUserId());
}

}  // namespace

PeerDecision decideConnection(const Socket& connection,
                              const std::vector<std::string>& serverValues,
                              platform::AddressHistory& history) {
  sockaddr_in local;
  if (connection.getLocalSocketAddress(local) != 0) {
    return PeerDecision{false, "the connection's own address is unknown"};
  }
  return decideOnAddresses(connection.getHandle(), connection.getPeerSocketAddress(), local,
                           serverValues, history);
}

PeerDecision decideConnection(const Socket& connection, const sockaddr_in& listening,
                              const std::vector<std::string>& serverValues,
                              platform::AddressHistory& history) {
  // The wildcard address is not the end of any connection, so the connection is asked for its real
  // one. Otherwise listening already is the local end, and asking is spared.
  if (listening.sin_addr.s_addr == htonl(INADDR_ANY)) {
    return decideConnection(connection, serverValues, history);
  }
  return decideOnAddresses(connection.getHandle(), connection.getPeerSocketAddress(), listening,
                           serverValues, history);
}

std::string describeDeparture(const std::vector<platform::AddressRange>& departed,
                              size_t connections) {
  // An empty list means lost notices, not that nothing left.
  if (departed.empty()) {
    return "Notices of address changes were lost: connections made until now from addresses "
           "not of this host are judged as possibly local.";
  }
  std::string text = "Left this host:";
  for (const platform::AddressRange& range : departed) {
    // A range with prefix length 24 adds a blank, its dotted base and "/24".
    text += " " + dotted(range.base) + "/" + std::to_string(range.prefixLength);
  }
  return text + "; connections from there noted: " + std::to_string(connections) + ".";
}

}  // namespace quorvanta
