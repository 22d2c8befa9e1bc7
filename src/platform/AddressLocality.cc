#include "platform/AddressLocality.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Netlink.h"

namespace quorvanta {
namespace platform {

namespace {

AddressLocality failed(const std::string& what, int error) {
  return AddressLocality{AddressLocality::kFailed, what + ": " + std::strerror(error)};
}

AddressLocality onInterfaces(const in_addr& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return failed("interface list", errno);
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    found = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr ==
                address.s_addr;
  }
  ::freeifaddrs(list);
  return AddressLocality{found ? AddressLocality::kLocal : AddressLocality::kRemote, ""};
}

struct RouteRequest {
  nlmsghdr header;
  rtmsg route;
  rtattr destinationHeader;
  in_addr destination;
};
static_assert(sizeof(RouteRequest) == NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(sizeof(in_addr)),
              "the route request is one message without padding");

RouteRequest routeRequestFor(const in_addr& address) {
  RouteRequest message;
  std::memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = RTM_GETROUTE;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.route.rtm_family = AF_INET;
  message.route.rtm_dst_len = 32;
  message.destinationHeader.rta_type = RTA_DST;
  message.destinationHeader.rta_len = RTA_LENGTH(sizeof(in_addr));
  message.destination = address;
  return message;
}

// The errors of a lookup that ends on no route, or on an unreachable,
// prohibit or blackhole one: the host does not deliver there to itself.
bool isNoRoute(int error) {
  return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EINVAL;
}

AddressLocality routeIn(const char* buffer, size_t received) {
  const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer);
  if (!NLMSG_OK(header, received)) {
    return AddressLocality{AddressLocality::kFailed, "route answer: truncated"};
  }
  if (header->nlmsg_type == NLMSG_ERROR) {
    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
    if (isNoRoute(error)) return AddressLocality{AddressLocality::kRemote, ""};
    return failed("route query", error);
  }
  if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
    return AddressLocality{AddressLocality::kFailed, "route answer: unexpected message"};
  }
  const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
  return AddressLocality{
      route->rtm_type == RTN_LOCAL ? AddressLocality::kLocal : AddressLocality::kRemote, ""};
}

AddressLocality inRoutingTable(const in_addr& address) {
  const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (channel < 0) return failed("rtnetlink socket", errno);
  timeval limit = {1, 0};  // the kernel answers at once; never wait without end
  ::setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  RouteRequest message = routeRequestFor(address);
  ssize_t done = sendToKernel(channel, &message, sizeof(message));
  alignas(nlmsghdr) char buffer[4096];
  const char* what = "route query";
  if (done >= 0) {
    what = "route answer";
    do {
      done = ::recv(channel, buffer, sizeof(buffer), 0);
    } while (done < 0 && errno == EINTR);
  }
  const int error = errno;
  ::close(channel);
  return done < 0 ? failed(what, error) : routeIn(buffer, static_cast<size_t>(done));
}

}  // namespace

AddressLocality localityOf(const in_addr& address) {
  const AddressLocality routed = inRoutingTable(address);
  if (routed.status == AddressLocality::kLocal) return routed;
  const AddressLocality listed = onInterfaces(address);
  if (listed.status == AddressLocality::kLocal) return listed;
  if (routed.status == AddressLocality::kFailed) return routed;
  return listed;
}

}  // namespace platform
}  // namespace quorvanta
