#include "platform/SocketOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/NetlinkQuery.h"

namespace quorvanta {
namespace platform {

namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

SocketOwner failed(const std::string& detail) {
  return SocketOwner{SocketOwner::kFailed, 0, detail};
}

SocketOwner failed(const std::string& what, int error) {
  return failed(what + ": " + std::strerror(error));
}

const SocketOwner kNoSuchSocket{SocketOwner::kNotFound, 0, "no such socket"};

// The query socket of one thread, opened on first use and kept, so that a
// lookup costs one request and its answer.
thread_local NetlinkQuery queryChannel(NETLINK_SOCK_DIAG);

// The peer's socket: its source is the peer, its destination is us. A dump
// walks every socket of the family; the kernel passes over those on other
// ports, and the addresses are compared here.
DiagRequest requestFor(int family, bool dump, const sockaddr_in& local, const sockaddr_in& peer) {
  DiagRequest message;
  std::memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  message.request.sdiag_family = static_cast<uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  if (!dump) {
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  }
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

// Whether an IPv6 address is the IPv4-mapped form (::ffff:a.b.c.d) of address.
bool isMappedForm(const uint32_t words[4], const in_addr& address) {
  return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) &&
         words[3] == address.s_addr;
}

// Whether the socket described has exactly the ends asked for, in the IPv4
// form or in the IPv4-mapped one of an IPv6 socket.
bool hasEnds(const inet_diag_msg& found, const sockaddr_in& local, const sockaddr_in& peer) {
  if (found.id.idiag_sport != peer.sin_port || found.id.idiag_dport != local.sin_port) {
    return false;
  }
  if (found.idiag_family == AF_INET) {
    return found.id.idiag_src[0] == peer.sin_addr.s_addr &&
           found.id.idiag_dst[0] == local.sin_addr.s_addr;
  }
  return found.idiag_family == AF_INET6 && isMappedForm(found.id.idiag_src, peer.sin_addr) &&
         isMappedForm(found.id.idiag_dst, local.sin_addr);
}

// The states a connection's peer can be in once the connection has been
// accepted; a socket still connecting may have reused a reset peer's ends.
bool isPastHandshake(uint8_t state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_TIME_WAIT:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      return true;
    default:
      return false;
  }
}

SocketOwner ownerOf(const inet_diag_msg& entry) {
  // A socket without an inode is held by no process: its owner reads as 0.
  if (entry.idiag_inode == 0) {
    return SocketOwner{SocketOwner::kOrphaned, 0, "the socket is no longer held by a process"};
  }
  return SocketOwner{SocketOwner::kFound, entry.idiag_uid, std::string()};
}

// The socket described by an answer message, or null with the outcome that
// stands for the message (kNotFound for "no such socket").
const inet_diag_msg* entryIn(const nlmsghdr& message, SocketOwner* outcome) {
  if (message.nlmsg_type == NLMSG_ERROR) {
    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(&message))->error;
    *outcome = error == ENOENT ? kNoSuchSocket : failed("sock_diag query", error);
    return nullptr;
  }
  if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    *outcome = failed("sock_diag answer: unexpected message");
    return nullptr;
  }
  return static_cast<const inet_diag_msg*>(NLMSG_DATA(&message));
}

// The answer to one exact query.
SocketOwner ownerIn(const nlmsghdr& message, const sockaddr_in& local, const sockaddr_in& peer) {
  SocketOwner outcome = kNoSuchSocket;
  const inet_diag_msg* entry = entryIn(message, &outcome);
  if (entry == nullptr || !hasEnds(*entry, local, peer)) return outcome;
  if (!isPastHandshake(entry->idiag_state)) {
    return SocketOwner{SocketOwner::kNotFound, 0, "the socket found is still connecting"};
  }
  return ownerOf(*entry);
}

// What the dumps found: the sockets with the ends asked for, past the
// handshake, or the failure that ended a dump.
struct Candidates {
  int count = 0;
  SocketOwner owner = kNoSuchSocket;
  SocketOwner failure = kNoSuchSocket;

  void add(const nlmsghdr& message, const sockaddr_in& local, const sockaddr_in& peer) {
    SocketOwner outcome = kNoSuchSocket;
    const inet_diag_msg* entry = entryIn(message, &outcome);
    if (entry == nullptr) {
      // A dump ends with an error message only when it failed.
      failure = outcome.status == SocketOwner::kFailed ? outcome : failed("sock_diag dump", ENOENT);
      return;
    }
    if (!hasEnds(*entry, local, peer) || !isPastHandshake(entry->idiag_state)) return;
    if (++count == 1) owner = ownerOf(*entry);
  }
};

// The outcome, unless the connection is closed by now (reset by its peer: its
// ends were free for any new socket, which a search may have found) or its
// state cannot be read: asked after the search, since while the connection
// is open no other socket can finish a handshake with its ends. A socket of
// this host closed by its process leaves the host without a reset once its
// FIN-WAIT-2 or TIME-WAIT time is over, and its FIN has reached the
// connection by then: a peer found nowhere whose side is closed may be one.
SocketOwner unlessClosed(int connection, const SocketOwner& owner) {
  tcp_info info;
  std::memset(&info, 0, sizeof(info));
  socklen_t length = sizeof(info);
  if (::getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return failed("state of the connection", errno);
  }
  if (info.tcpi_state == TCP_CLOSE) {
    return SocketOwner{SocketOwner::kReset, 0, "the connection was reset by its peer"};
  }
  if (owner.status == SocketOwner::kNotFound && info.tcpi_state == TCP_CLOSE_WAIT) {
    return SocketOwner{SocketOwner::kGone, 0,
                       "the peer closed the connection and its socket is not on this host"};
  }
  return owner;
}

}  // namespace

SocketOwner findPeerSocketOwner(int connection, const sockaddr_in& local,
                                const sockaddr_in& peer) {
  DiagRequest message = requestFor(AF_INET, false, local, peer);
  SocketOwner owner = kNoSuchSocket;
  std::string error;
  if (!queryChannel.exchange(
          &message.header, [&](const nlmsghdr& answer) { owner = ownerIn(answer, local, peer); },
          &error)) {
    return failed("sock_diag " + error);
  }
  if (owner.status == SocketOwner::kFound) return unlessClosed(connection, owner);
  return owner;
}

SocketOwner searchPeerSocketOwner(int connection, const sockaddr_in& local,
                                  const sockaddr_in& peer) {
  Candidates found;
  for (int family : {AF_INET, AF_INET6}) {
    DiagRequest message = requestFor(family, true, local, peer);
    std::string error;
    if (!queryChannel.exchange(
            &message.header, [&](const nlmsghdr& answer) { found.add(answer, local, peer); },
            &error)) {
      return failed("sock_diag " + error);
    }
    if (found.failure.status == SocketOwner::kFailed) return found.failure;
  }
  if (found.count > 1) {
    found.owner = SocketOwner{SocketOwner::kOrphaned, 0, "several sockets have its ends"};
  }
  return unlessClosed(connection, found.owner);
}

// This process never changes its user: asked once.
unsigned effectiveUserId() {
  static const unsigned user = ::geteuid();
  return user;
}

}  // namespace platform
}  // namespace quorvanta
