/*
 * Builds the requests for TCP socket lookups and takes the kernel's answers apart. A request from
 * tcpRequest goes out on the calling thread's channel, and each answer passes through entryIn
 * before the other helpers read its fields. Addresses and ports stay in network byte order
 * throughout.
 */
#include "platform/SockDiag.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

namespace quorvanta {
namespace platform {
namespace sockdiag {

NetlinkQuery& threadChannel() {
  // One channel per thread needs no lock, but the reference must not outlive its thread.
  thread_local NetlinkQuery channel(NETLINK_SOCK_DIAG);
  return channel;
}

Request tcpRequest(int family, bool dump, uint16_t sourcePort, uint16_t destinationPort) {
  Request message;
  std::memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  message.request.sdiag_family = static_cast<uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = sourcePort;
  message.request.id.idiag_dport = destinationPort;
  // With both halves set so, the kernel matches by addresses and ports alone; the zeros from
  // memset would be compared as a real cookie.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return message;
}

const inet_diag_msg* entryIn(const nlmsghdr& message, int* error) {
  if (message.nlmsg_type == NLMSG_ERROR) {
    *error = -static_cast<const nlmsgerr*>(NLMSG_DATA(&message))->error;
    return nullptr;
  }
  // The length must cover header and entry before the cast, or the caller would read past the
  // message.
  if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    *error = EBADMSG;
    return nullptr;
  }
  return static_cast<const inet_diag_msg*>(NLMSG_DATA(&message));
}

bool ipv4Of(const inet_diag_msg& entry, const uint32_t words[4], in_addr* address) {
  if (entry.idiag_family == AF_INET) {
    address->s_addr = words[0];
    return true;
  }
  if (entry.idiag_family != AF_INET6 || words[0] != 0 || words[1] != 0 ||
      words[2] != htonl(0xffff)) {
    return false;
  }
  address->s_addr = words[3];
  return true;
}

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

uint64_t cookieOf(const inet_diag_msg& entry) {
  // Widened before the shift, since shifting 32 bits by 32 is undefined; halves {5, 1} give
  // 0x100000005.
  return static_cast<uint64_t>(entry.id.idiag_cookie[1]) << 32 | entry.id.idiag_cookie[0];
}

}  // namespace sockdiag
}  // namespace platform
}  // namespace quorvanta
