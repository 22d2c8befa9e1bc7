#include "platform/AddressLocality.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/NetlinkQuery.h"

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

AddressLocality routeIn(const nlmsghdr& answer) {
  if (answer.nlmsg_type == NLMSG_ERROR) {
    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(&answer))->error;
    if (isNoRoute(error)) return AddressLocality{AddressLocality::kRemote, ""};
    return failed("route query", error);
  }
  if (answer.nlmsg_type != RTM_NEWROUTE || answer.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
    return AddressLocality{AddressLocality::kFailed, "route answer: unexpected message"};
  }
  const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(&answer));
  return AddressLocality{
      route->rtm_type == RTN_LOCAL ? AddressLocality::kLocal : AddressLocality::kRemote, ""};
}

AddressLocality inRoutingTable(const in_addr& address) {
  NetlinkQuery channel(NETLINK_ROUTE);
  RouteRequest message = routeRequestFor(address);
  AddressLocality locality{AddressLocality::kFailed, "route answer: none"};
  std::string error;
  if (!channel.exchange(
          &message.header, [&](const nlmsghdr& answer) { locality = routeIn(answer); }, &error)) {
    return AddressLocality{AddressLocality::kFailed, "route " + error};
  }
  return locality;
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
