#include "platform/SocketOwner.h"

#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/NetlinkQuery.h"
#include "platform/SockDiag.h"

namespace quorvanta {
namespace platform {

namespace {

SocketOwner failed(const std::string& detail) {
  return SocketOwner{SocketOwner::kFailed, 0, detail};
}

SocketOwner failed(const std::string& what, int error) {
  return failed(what + ": " + std::strerror(error));
}

const SocketOwner kNoSuchSocket{SocketOwner::kNotFound, 0, "no such socket"};
const SocketOwner kResetConnection{SocketOwner::kReset, 0, "the connection was reset by its peer"};

// The peer's socket: its source is the peer, its destination is us.
sockdiag::Request exactRequestFor(const sockaddr_in& local, const sockaddr_in& peer) {
  sockdiag::Request message = sockdiag::tcpRequest(AF_INET, false, peer.sin_port, local.sin_port);
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  return message;
}

// The ends of a socket as (its own address, its port, the address it is
// connected to); a socket with other than IPv4 or IPv4-mapped addresses has
// none.
typedef std::tuple<uint32_t, uint16_t, uint32_t> Ends;

bool endsOf(const inet_diag_msg& entry, Ends* ends) {
  in_addr source, destination;
  if (!sockdiag::ipv4Of(entry, entry.id.idiag_src, &source) ||
      !sockdiag::ipv4Of(entry, entry.id.idiag_dst, &destination)) {
    return false;
  }
  *ends = Ends(source.s_addr, entry.id.idiag_sport, destination.s_addr);
  return true;
}

Ends peerEndsOf(const ConnectionEnds& connection) {
  return Ends(connection.peer.sin_addr.s_addr, connection.peer.sin_port,
              connection.local.sin_addr.s_addr);
}

SocketOwner ownerOf(const inet_diag_msg& entry) {
  // A socket without an inode is held by no process: its owner reads as 0.
  if (entry.idiag_inode == 0) {
    return SocketOwner{SocketOwner::kOrphaned, 0, "the socket is no longer held by a process"};
  }
  return SocketOwner{SocketOwner::kFound, entry.idiag_uid, std::string()};
}

// The outcome that an answer message stands for when it describes no socket.
SocketOwner outcomeOfError(int error) {
  if (error == ENOENT) return kNoSuchSocket;
  if (error == EBADMSG) return failed("sock_diag answer: unexpected message");
  return failed("sock_diag query", error);
}

// The answer to one exact query. Only a socket with exactly these two ends
// counts: the kernel answers with a listener on the peer's address and port
// when it finds no connected socket.
SocketOwner ownerIn(const nlmsghdr& message, const ConnectionEnds& connection) {
  int error = 0;
  const inet_diag_msg* entry = sockdiag::entryIn(message, &error);
  if (entry == nullptr) return outcomeOfError(error);
  Ends ends;
  if (!endsOf(*entry, &ends) || ends != peerEndsOf(connection) ||
      entry->id.idiag_dport != connection.local.sin_port) {
    return kNoSuchSocket;
  }
  if (!sockdiag::isPastHandshake(entry->idiag_state)) {
    return SocketOwner{SocketOwner::kNotFound, 0, "the socket found is still connecting"};
  }
  return ownerOf(*entry);
}

// What the dumps found for each connection: the sockets with its peer's
// ends, past the handshake.
class Candidates {
 public:
  explicit Candidates(const std::vector<ConnectionEnds>& connections)
      : owners_(connections.size(), kNoSuchSocket), counts_(connections.size(), 0) {
    for (size_t i = 0; i < connections.size(); ++i) wanted_[peerEndsOf(connections[i])] = i;
  }

  // False for a message that ends the dump in failure (its detail kept).
  bool add(const nlmsghdr& message, uint16_t port) {
    int error = 0;
    const inet_diag_msg* entry = sockdiag::entryIn(message, &error);
    if (entry == nullptr) {
      // A dump ends with an error message only when it failed.
      failure_ = error == ENOENT ? "sock_diag dump: " + std::string(std::strerror(error))
                                 : outcomeOfError(error).detail;
      return false;
    }
    Ends ends;
    if (entry->id.idiag_dport != port || !sockdiag::isPastHandshake(entry->idiag_state) ||
        !endsOf(*entry, &ends)) {
      return true;
    }
    const auto found = wanted_.find(ends);
    if (found == wanted_.end()) return true;
    const size_t i = found->second;
    owners_[i] = ++counts_[i] == 1
                     ? ownerOf(*entry)
                     : SocketOwner{SocketOwner::kOrphaned, 0, "several sockets have its ends"};
    return true;
  }

  const std::vector<SocketOwner>& owners() const { return owners_; }
  const std::string& failure() const { return failure_; }

 private:
  std::map<Ends, size_t> wanted_;
  std::vector<SocketOwner> owners_;
  std::vector<int> counts_;
  std::string failure_;
};

// The outcome, unless the connection is closed by now (reset by its peer: its
// ends were free for any new socket, which a search may have found) or its
// state cannot be read: asked after the search, since while the connection
// is open no other socket can finish a handshake with its ends. A socket of
// this host closed by its process leaves the host without a reset once its
// FIN-WAIT-2 or TIME-WAIT time is over, and its FIN has reached the
// connection by then: a peer found nowhere whose side is closed may be one.
SocketOwner unlessClosed(int connection, const SocketOwner& owner, bool resetOnly) {
  int state = 0;
  const int error = tcpStateOf(connection, &state);
  if (error != 0) return failed("state of the connection", error);
  if (state == TCP_CLOSE) return kResetConnection;
  if (!resetOnly && owner.status == SocketOwner::kNotFound && state == TCP_CLOSE_WAIT) {
    return SocketOwner{SocketOwner::kGone, 0,
                       "the peer closed the connection and its socket is not on this host"};
  }
  return owner;
}

// A socket found must be the peer's; for one not found, a reset only
// explains why.
SocketOwner unlessReset(int connection, const SocketOwner& owner) {
  if (owner.status == SocketOwner::kFound) return unlessClosed(connection, owner, true);
  int state = 0;
  if (tcpStateOf(connection, &state) == 0 && state == TCP_CLOSE) return kResetConnection;
  return owner;
}

}  // namespace

SocketOwner findPeerSocketOwner(int connection, const sockaddr_in& local,
                                const sockaddr_in& peer) {
  sockdiag::Request message = exactRequestFor(local, peer);
  const ConnectionEnds ends{local, peer};
  SocketOwner owner = kNoSuchSocket;
  std::string error;
  if (!sockdiag::threadChannel().exchange(
          &message.header, [&](const nlmsghdr& answer) { owner = ownerIn(answer, ends); },
          &error)) {
    return failed("sock_diag " + error);
  }
  return unlessReset(connection, owner);
}

bool searchPeerSocketOwners(const std::vector<ConnectionEnds>& connections,
                            std::vector<SocketOwner>* owners, std::string* error) {
  owners->clear();
  if (connections.empty()) return true;
  const uint16_t port = connections.front().local.sin_port;
  Candidates found(connections);
  for (int family : {AF_INET, AF_INET6}) {
    // The kernel passes over sockets connected to other ports.
    sockdiag::Request message = sockdiag::tcpRequest(family, true, 0, port);
    bool ended = false;
    if (!sockdiag::threadChannel().exchange(
            &message.header,
            [&](const nlmsghdr& answer) { ended = ended || !found.add(answer, port); }, error)) {
      *error = "sock_diag " + *error;
      return false;
    }
    if (ended) {
      *error = found.failure();
      return false;
    }
  }
  *owners = found.owners();
  return true;
}

SocketOwner searchPeerSocketOwner(int connection, const sockaddr_in& local,
                                  const sockaddr_in& peer) {
  std::vector<SocketOwner> owners;
  std::string error;
  if (!searchPeerSocketOwners({ConnectionEnds{local, peer}}, &owners, &error)) {
    return failed(error);
  }
  return unlessClosed(connection, owners.front(), false);
}

int tcpStateOf(int connection, int* state) {
  tcp_info info;
  std::memset(&info, 0, sizeof(info));
  socklen_t length = sizeof(info);
  if (::getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return errno;
  *state = info.tcpi_state;
  return 0;
}

// This process never changes its user: asked once.
unsigned effectiveUserId() {
  static const unsigned user = ::geteuid();
  return user;
}

}  // namespace platform
}  // namespace quorvanta
