#include "lib/PeerAccess.h"

#include <arpa/inet.h>

#include "lib/StringUtils.h"
#include "quorvanta/Socket.h"

namespace quorvanta {

namespace {

bool isLoopback(const std::string& address) { return address.compare(0, 4, "127.") == 0; }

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

std::string dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  return text;
}

}  // namespace

PeerDecision decidePeer(const std::string& peerAddress, const PeerOwnerLookup& ownerOfPeerSocket,
                        const PeerOwnerLookup& searchForPeerSocket,
                        const PeerLocalityLookup& localityOfPeerAddress,
                        const std::vector<std::string>& serverValues, unsigned ownUid) {
  platform::SocketOwner owner = ownerOfPeerSocket();
  const bool listed =
      owner.status != platform::SocketOwner::kFound && isListed(peerAddress, serverValues);
  const bool searched = owner.status == platform::SocketOwner::kNotFound && listed;
  if (searched) owner = searchForPeerSocket();
  if (owner.status == platform::SocketOwner::kFound) {
    if (owner.uid == ownUid || owner.uid == 0) return PeerDecision{true, std::string()};
    return PeerDecision{false, "its socket belongs to the local user " + std::to_string(owner.uid)};
  }
  const PeerDecision unknownOwner{false,
                                  "the owner of its local socket is unknown (" + owner.detail + ")"};
  if (owner.status == platform::SocketOwner::kOrphaned ||
      owner.status == platform::SocketOwner::kReset ||
      owner.status == platform::SocketOwner::kGone || isLoopback(peerAddress) ||
      (searched && owner.status == platform::SocketOwner::kFailed)) {
    return unknownOwner;
  }
  const platform::AddressLocality locality = localityOfPeerAddress();
  if (locality.status == platform::AddressLocality::kLocal) return unknownOwner;
  if (locality.status == platform::AddressLocality::kFailed) {
    return PeerDecision{false, "whether its address is this host's is unknown (" +
                                   locality.detail + ")"};
  }
  if (listed) return PeerDecision{true, std::string()};
  return PeerDecision{false, "it is not listed under Server"};
}

namespace {

PeerDecision decideOnAddresses(int connection, const sockaddr_in& peer, const sockaddr_in& local,
                               const std::vector<std::string>& serverValues) {
  return decidePeer(
      dotted(peer), [&] { return platform::findPeerSocketOwner(connection, local, peer); },
      [&] { return platform::searchPeerSocketOwner(connection, local, peer); },
      [&] { return platform::localityOf(peer.sin_addr); }, serverValues,
      platform::effectiveUserId());
}

}  // namespace

PeerDecision decideConnection(const Socket& connection,
                              const std::vector<std::string>& serverValues) {
  sockaddr_in local;
  if (connection.getLocalSocketAddress(local) != 0) {
    return PeerDecision{false, "the connection's own address is unknown"};
  }
  return decideOnAddresses(connection.getHandle(), connection.getPeerSocketAddress(), local,
                           serverValues);
}

PeerDecision decideConnection(const Socket& connection, const sockaddr_in& listening,
                              const std::vector<std::string>& serverValues) {
  if (listening.sin_addr.s_addr == htonl(INADDR_ANY)) {
    return decideConnection(connection, serverValues);
  }
  return decideOnAddresses(connection.getHandle(), connection.getPeerSocketAddress(), listening,
                           serverValues);
}

}  // namespace quorvanta
