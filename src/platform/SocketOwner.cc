#include "platform/SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Netlink.h"

namespace quorvanta {
namespace platform {

namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

SocketOwner failed(const std::string& what, int error) {
  return SocketOwner{SocketOwner::kFailed, 0, what + ": " + std::strerror(error)};
}

// The query socket of one thread, opened on first use and kept, so that a
// lookup costs one request and its answer. Closed when the thread ends, or
// after a failure (an answer may still be on its way).
class QueryChannel {
 public:
  ~QueryChannel() { reset(); }

  int get() {
    if (handle_ < 0) {
      handle_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
      if (handle_ >= 0) {
        timeval limit = {1, 0};  // the kernel answers at once; never wait without end
        ::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      }
    }
    return handle_;
  }

  void reset() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
  }

  uint32_t nextSequence() { return ++sequence_; }

 private:
  int handle_ = -1;
  uint32_t sequence_ = 0;
};

thread_local QueryChannel queryChannel;

DiagRequest requestFor(const sockaddr_in& local, const sockaddr_in& peer, uint32_t sequence) {
  DiagRequest message;
  std::memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The peer's socket: its source is the peer, its destination is us.
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

// Whether the socket described has exactly the ends asked for.
bool sameEnds(const inet_diag_sockid& found, const inet_diag_sockid& asked) {
  return found.idiag_sport == asked.idiag_sport && found.idiag_dport == asked.idiag_dport &&
         found.idiag_src[0] == asked.idiag_src[0] && found.idiag_dst[0] == asked.idiag_dst[0];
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

SocketOwner ownerIn(const nlmsghdr* header, const inet_diag_sockid& asked) {
  if (header->nlmsg_type == NLMSG_ERROR) {
    const nlmsgerr* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    if (error->error == -ENOENT) return SocketOwner{SocketOwner::kNotFound, 0, "no such socket"};
    return failed("sock_diag query", -error->error);
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return SocketOwner{SocketOwner::kFailed, 0, "sock_diag answer: unexpected message"};
  }
  const inet_diag_msg* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  if (!sameEnds(entry->id, asked)) {
    return SocketOwner{SocketOwner::kNotFound, 0, "no such socket"};
  }
  if (!isPastHandshake(entry->idiag_state)) {
    return SocketOwner{SocketOwner::kNotFound, 0, "the socket found is still connecting"};
  }
  // A socket without an inode is held by no process: its owner reads as 0.
  if (entry->idiag_inode == 0) {
    return SocketOwner{SocketOwner::kOrphaned, 0, "the socket is no longer held by a process"};
  }
  return SocketOwner{SocketOwner::kFound, entry->idiag_uid, std::string()};
}

// The answer to the query with this sequence number; older answers are skipped.
SocketOwner readAnswer(int channel, uint32_t sequence, const inet_diag_sockid& asked) {
  alignas(nlmsghdr) char buffer[4096];
  for (;;) {
    ssize_t received = ::recv(channel, buffer, sizeof(buffer), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return failed("sock_diag answer", errno);
    const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer);
    if (!NLMSG_OK(header, static_cast<size_t>(received))) {
      return SocketOwner{SocketOwner::kFailed, 0, "sock_diag answer: truncated"};
    }
    if (header->nlmsg_seq == sequence) return ownerIn(header, asked);
  }
}

// The owner found, unless the connection is closed by now (reset by its peer):
// its ends were free for any new socket, which the query may have found.
SocketOwner unlessClosed(int connection, const SocketOwner& owner) {
  tcp_info info;
  std::memset(&info, 0, sizeof(info));
  socklen_t length = sizeof(info);
  if (::getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return failed("state of the connection", errno);
  }
  if (info.tcpi_state == TCP_CLOSE) {
    return SocketOwner{SocketOwner::kNotFound, 0, "the connection was reset by its peer"};
  }
  return owner;
}

}  // namespace

SocketOwner findPeerSocketOwner(int connection, const sockaddr_in& local,
                                const sockaddr_in& peer) {
  int channel = queryChannel.get();
  if (channel < 0) return failed("sock_diag socket", errno);
  const uint32_t sequence = queryChannel.nextSequence();
  DiagRequest message = requestFor(local, peer, sequence);
  const ssize_t sent = sendToKernel(channel, &message, sizeof(message));
  SocketOwner owner = sent < 0 ? failed("sock_diag query", errno)
                               : readAnswer(channel, sequence, message.request.id);
  if (owner.status == SocketOwner::kFailed) queryChannel.reset();
  // Asked after the query: while the connection is open, no other socket can
  // finish a handshake with its ends.
  if (owner.status == SocketOwner::kFound) return unlessClosed(connection, owner);
  return owner;
}

// This process never changes its user: asked once.
unsigned effectiveUserId() {
  static const unsigned user = ::geteuid();
  return user;
}

}  // namespace platform
}  // namespace quorvanta
