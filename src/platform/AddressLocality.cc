#include "platform/AddressLocality.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/LocalRoutes.h"
#include "platform/NetlinkQuery.h"

namespace quorvanta {
namespace platform {

namespace {

AddressLocality failed(const std::string& what, int error) {
  return AddressLocality{AddressLocality::kFailed, what + ": " + std::strerror(error)};
}

struct AddressRequest {
  nlmsghdr header;
  ifaddrmsg address;
};

// Whether an entry of an IPv4 address dump gives this host the address: its
// IFA_LOCAL, or its IFA_ADDRESS when it has none (as getifaddrs reads it).
bool hasAddress(const nlmsghdr& entry, const in_addr& address) {
  int left = static_cast<int>(entry.nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
  const rtattr* attribute = IFA_RTA(static_cast<const ifaddrmsg*>(NLMSG_DATA(&entry)));
  bool hasLocal = false, matches = false, peerMatches = false;
  for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
    if (RTA_PAYLOAD(attribute) != sizeof(in_addr)) continue;
    const bool same = std::memcmp(RTA_DATA(attribute), &address, sizeof(in_addr)) == 0;
    if (attribute->rta_type == IFA_LOCAL) {
      hasLocal = true;
      matches = same;
    } else if (attribute->rta_type == IFA_ADDRESS) {
      peerMatches = same;
    }
  }
  return hasLocal ? matches : peerMatches;
}

// Whether an interface, up or down, has the address: one dump of the IPv4
// addresses alone. getifaddrs would also dump every interface with its
// statistics: milliseconds on a host with hundreds of them (containers).
AddressLocality onInterfaces(NetlinkQuery& channel, const in_addr& address) {
  AddressRequest message;
  std::memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = RTM_GETADDR;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.address.ifa_family = AF_INET;
  bool found = false;
  int code = 0;
  std::string error;
  if (!channel.exchange(
          &message.header,
          [&](const nlmsghdr& answer) {
            if (answer.nlmsg_type == NLMSG_ERROR) {
              code = -static_cast<const nlmsgerr*>(NLMSG_DATA(&answer))->error;
            } else if (answer.nlmsg_type == RTM_NEWADDR &&
                       answer.nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg)) &&
                       static_cast<const ifaddrmsg*>(NLMSG_DATA(&answer))->ifa_family == AF_INET) {
              found = found || hasAddress(answer, address);
            }
          },
          &error)) {
    return AddressLocality{AddressLocality::kFailed, "interface addresses: " + error};
  }
  if (code != 0) return failed("interface addresses", code);
  return AddressLocality{found ? AddressLocality::kLocal : AddressLocality::kRemote, ""};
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

AddressLocality inRoutingTable(NetlinkQuery& channel, const in_addr& address) {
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
  NetlinkQuery channel(NETLINK_ROUTE);
  const AddressLocality routed = inRoutingTable(channel, address);
  if (routed.status == AddressLocality::kLocal) return routed;
  const AddressLocality listed = onInterfaces(channel, address);
  if (listed.status == AddressLocality::kLocal) return listed;
  if (routed.status == AddressLocality::kFailed) return routed;
  return listed;
}

}  // namespace platform
}  // namespace quorvanta
