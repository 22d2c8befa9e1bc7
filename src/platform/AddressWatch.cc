#include "platform/AddressWatch.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/NetlinkQuery.h"

namespace quorvanta {
namespace platform {

namespace {

const size_t kBufferSize = 32768;

// Keeps the notices of removed addresses, removed local routes and changed
// routes of the local table; drops the rest. A half word is loaded in
// network order, hence the htons.
const sock_filter kDepartures[] = {
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELADDR), 6, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 0, 2),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NLMSG_LENGTH(0) + offsetof(rtmsg, rtm_type)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RTN_LOCAL, 3, 4),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 0, 3),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NLMSG_LENGTH(0) + offsetof(rtmsg, rtm_table)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RT_TABLE_LOCAL, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
    BPF_STMT(BPF_RET | BPF_K, 0),
};

// The attribute of the type in the message's attributes after its fixed
// part of headerSize bytes, when it holds exactly an IPv4 address.
bool ipv4Attribute(const nlmsghdr& message, size_t headerSize, unsigned short type,
                   in_addr* address) {
  if (message.nlmsg_len < NLMSG_LENGTH(headerSize)) return false;
  int left = static_cast<int>(message.nlmsg_len - NLMSG_LENGTH(headerSize));
  const rtattr* attribute = reinterpret_cast<const rtattr*>(
      static_cast<const char*>(NLMSG_DATA(&message)) + NLMSG_ALIGN(headerSize));
  for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
    if (attribute->rta_type == type && RTA_PAYLOAD(attribute) == sizeof(in_addr)) {
      std::memcpy(address, RTA_DATA(attribute), sizeof(in_addr));
      return true;
    }
  }
  return false;
}

// An IPv4 address that left: its own address, as a range of one.
bool departedAddress(const nlmsghdr& message, AddressRange* range) {
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
  const ifaddrmsg* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
  if (address->ifa_family != AF_INET) return false;
  range->prefixLength = 32;
  return ipv4Attribute(message, sizeof(ifaddrmsg), IFA_LOCAL, &range->base) ||
         ipv4Attribute(message, sizeof(ifaddrmsg), IFA_ADDRESS, &range->base);
}

// A local route that left, or a route of another type added to the local
// table: in place of a local route, before one of the same range (prepend),
// or over part of a local range, it takes that range from this host. A
// broadcast route, which comes with each address of a network, counts only
// when it replaced one. Its destination range (all addresses when it has
// none).
bool departedRoute(const nlmsghdr& message, AddressRange* range) {
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
  const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
  if (route->rtm_family != AF_INET || route->rtm_dst_len > 32) return false;
  const bool removedLocal = message.nlmsg_type == RTM_DELROUTE && route->rtm_type == RTN_LOCAL;
  const bool addedToLocalTable =
      message.nlmsg_type == RTM_NEWROUTE && route->rtm_table == RT_TABLE_LOCAL &&
      route->rtm_type != RTN_LOCAL &&
      (route->rtm_type != RTN_BROADCAST || (message.nlmsg_flags & NLM_F_REPLACE) != 0);
  if (!removedLocal && !addedToLocalTable) return false;
  range->prefixLength = route->rtm_dst_len;
  range->base.s_addr = htonl(INADDR_ANY);
  ipv4Attribute(message, sizeof(rtmsg), RTA_DST, &range->base);
  return true;
}

}  // namespace

bool AddressRange::contains(const in_addr& address) const {
  if (prefixLength <= 0) return true;
  const uint32_t mask = prefixLength >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefixLength);
  return (ntohl(address.s_addr) & mask) == (ntohl(base.s_addr) & mask);
}

AddressWatch::~AddressWatch() {
  if (handle_ >= 0) ::close(handle_);
}

int AddressWatch::open(int receiveBufferBytes) {
  if (handle_ >= 0) return 0;
  const int channel = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (channel < 0) return errno;
  const sock_fprog program = {
      static_cast<unsigned short>(sizeof(kDepartures) / sizeof(sock_filter)),
      const_cast<sock_filter*>(kDepartures)};
  sockaddr_nl groups;
  std::memset(&groups, 0, sizeof(groups));
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  // Forcing the size past the system's limit needs privilege; else the limit.
  if (::setsockopt(channel, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes,
                   sizeof(receiveBufferBytes)) != 0) {
    ::setsockopt(channel, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
  }
  if (::setsockopt(channel, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) != 0 ||
      ::bind(channel, reinterpret_cast<const sockaddr*>(&groups), sizeof(groups)) != 0) {
    const int error = errno;
    ::close(channel);
    return error;
  }
  handle_ = channel;
  buffer_.resize(kBufferSize);
  return 0;
}

bool AddressWatch::drain(std::vector<AddressRange>* departed, bool* lost, std::string* error) {
  for (;;) {
    bool truncated = false;
    const long received = receiveFromKernel(handle_, &buffer_, &truncated);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == ENOBUFS) {
        *lost = true;
        continue;
      }
      *error = std::string("address notices: ") + std::strerror(errno);
      return false;
    }
    if (truncated) {
      *lost = true;
      continue;
    }
    long left = received;
    for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer_.data());
         NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
      AddressRange range;
      const bool gone = message->nlmsg_type == RTM_DELADDR ? departedAddress(*message, &range)
                                                           : departedRoute(*message, &range);
      if (gone) departed->push_back(range);
    }
  }
}

}  // namespace platform
}  // namespace quorvanta
