#include "platform/AddressWatch.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/NetlinkQuery.h"

namespace quorvanta {
namespace platform {

namespace {

const size_t kBufferSize = 32768;

// Keeps the notices of removed addresses, removed interfaces, local routes
// added or removed and other routes of the local table added or removed;
// drops the rest. A half word is loaded in network order, hence the htons.
const sock_filter kAddressNotices[] = {
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELADDR), 9, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELLINK), 8, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 0, 2),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NLMSG_LENGTH(0) + offsetof(rtmsg, rtm_type)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RTN_LOCAL, 5, 3),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 0, 5),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NLMSG_LENGTH(0) + offsetof(rtmsg, rtm_type)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RTN_LOCAL, 2, 0),
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NLMSG_LENGTH(0) + offsetof(rtmsg, rtm_table)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RT_TABLE_LOCAL, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
    BPF_STMT(BPF_RET | BPF_K, 0),
};

// An IPv4 address that left: its own address, as a range of one.
bool departedAddress(const nlmsghdr& message, AddressRange* range) {
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
  const ifaddrmsg* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
  if (address->ifa_family != AF_INET) return false;
  range->prefixLength = 32;
  return ipv4Attribute(message, sizeof(ifaddrmsg), IFA_LOCAL, &range->base) ||
         ipv4Attribute(message, sizeof(ifaddrmsg), IFA_ADDRESS, &range->base);
}

// Whether a route added to the local table takes addresses from this host.
// A broadcast route, which comes with each address of a network, does only
// when it replaced one.
bool takesFromLocalTable(const nlmsghdr& message, const rtmsg& route) {
  return route.rtm_table == RT_TABLE_LOCAL && route.rtm_type != RTN_LOCAL &&
         (route.rtm_type != RTN_BROADCAST || (message.nlmsg_flags & NLM_F_REPLACE) != 0);
}

AddressChange change(AddressChange::Kind kind, const AddressRange& range) {
  return AddressChange{kind, range};
}

}  // namespace

AddressWatch::~AddressWatch() {
  if (handle_ >= 0) ::close(handle_);
}

int AddressWatch::open(int receiveBufferBytes) {
  if (handle_ >= 0) return 0;
  const int channel = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (channel < 0) return errno;
  const sock_fprog program = {
      static_cast<unsigned short>(sizeof(kAddressNotices) / sizeof(sock_filter)),
      const_cast<sock_filter*>(kAddressNotices)};
  sockaddr_nl groups;
  std::memset(&groups, 0, sizeof(groups));
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK;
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
  // Listed once subscribed, so that no change between the two is missed.
  std::string error;
  if (!relist(&listed_, &error)) {
    ::close(handle_);
    handle_ = -1;
    return EIO;
  }
  return 0;
}

bool AddressWatch::relist(std::vector<AddressChange>* changes, std::string* error) {
  if (!listLocalRoutes(&localRoutes_, error)) return false;
  for (const LocalRoute& route : localRoutes_) {
    if (isLookedUpByDefault(route.table)) {
      changes->push_back(change(AddressChange::kArrived, route.range));
    }
  }
  return true;
}

// A range removed departs; what a local route left covers of it (an address
// inside a local range, a range in two tables) stays the host's, and
// arrives again at once.
void AddressWatch::removed(const AddressRange& range, std::vector<AddressChange>* changes) const {
  changes->push_back(change(AddressChange::kDeparted, range));
  for (const LocalRoute& route : localRoutes_) {
    if (isLookedUpByDefault(route.table) && route.range.prefixLength <= range.prefixLength &&
        route.range.contains(range.base)) {
      changes->push_back(change(AddressChange::kArrived, range));
      return;
    }
  }
}

void AddressWatch::read(const nlmsghdr& message, std::vector<AddressChange>* changes) {
  AddressRange range;
  if (message.nlmsg_type == RTM_DELADDR) {
    if (departedAddress(message, &range)) removed(range, changes);
    return;
  }
  if (message.nlmsg_type == RTM_DELLINK) {
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
    const int device = static_cast<const ifinfomsg*>(NLMSG_DATA(&message))->ifi_index;
    const auto gone =
        std::stable_partition(localRoutes_.begin(), localRoutes_.end(),
                              [&](const LocalRoute& route) { return route.device != device; });
    const std::vector<LocalRoute> removedRoutes(gone, localRoutes_.end());
    localRoutes_.erase(gone, localRoutes_.end());
    for (const LocalRoute& route : removedRoutes) removed(route.range, changes);
    return;
  }
  if (!routeRange(message, &range)) return;
  const rtmsg& route = *static_cast<const rtmsg*>(NLMSG_DATA(&message));
  const bool local = route.rtm_type == RTN_LOCAL;
  const int table = routeTable(message);
  if (message.nlmsg_type == RTM_DELROUTE && local) {
    localRoutes_.erase(std::remove_if(localRoutes_.begin(), localRoutes_.end(),
                                      [&](const LocalRoute& known) {
                                        return known.range == range && known.table == table;
                                      }),
                       localRoutes_.end());
    removed(range, changes);
  } else if (message.nlmsg_type == RTM_NEWROUTE && local) {
    localRoutes_.push_back(LocalRoute{range, routeDevice(message), table});
    if (isLookedUpByDefault(table)) changes->push_back(change(AddressChange::kArrived, range));
  } else if (message.nlmsg_type == RTM_NEWROUTE && takesFromLocalTable(message, route)) {
    changes->push_back(change(AddressChange::kDeparted, range));
  } else if (message.nlmsg_type == RTM_DELROUTE && route.rtm_table == RT_TABLE_LOCAL) {
    uncovered(range, changes);
  }
}

// A route of another type gone from the local table may give back what it
// took from local routes: they arrive again.
void AddressWatch::uncovered(const AddressRange& range, std::vector<AddressChange>* changes) const {
  for (const LocalRoute& route : localRoutes_) {
    const bool overlaps =
        route.range.contains(range.first()) || range.contains(route.range.first());
    if (overlaps && isLookedUpByDefault(route.table)) {
      changes->push_back(change(AddressChange::kArrived, route.range));
    }
  }
}

bool AddressWatch::drain(std::vector<AddressChange>* changes, bool* lost, std::string* error) {
  changes->insert(changes->end(), listed_.begin(), listed_.end());
  listed_.clear();
  bool overflowed = false;
  for (;;) {
    bool truncated = false;
    const long received = receiveFromKernel(handle_, &buffer_, &truncated);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (received < 0 && errno != ENOBUFS) {
      *error = std::string("address notices: ") + std::strerror(errno);
      return false;
    }
    if (received < 0 || truncated) {
      overflowed = true;
      continue;
    }
    long left = received;
    for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer_.data());
         NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
      read(*message, changes);
    }
  }
  if (!overflowed) return true;
  *lost = true;
  return relist(changes, error);
}

}  // namespace platform
}  // namespace quorvanta
