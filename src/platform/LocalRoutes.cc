/*
 * Asks the kernel over rtnetlink which IPv4 ranges the host takes as its own and which route
 * serves one address. listLocalRoutes dumps the IPv4 routes and keeps the local ones, while
 * routeRangeTo sends a single lookup built by routeRequestFor. Both open a NetlinkQuery for the
 * call and read answers with routeRange, which shares one attribute walk with routeDevice and
 * routeTable. Addresses are stored in network byte order and swapped to host order only for mask
 * arithmetic.
 */
#include "platform/LocalRoutes.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>

#include "platform/NetlinkQuery.h"

namespace quorvanta {
namespace platform {

namespace {

// The attributes after a message's fixed part, walked until visit is done.
template <typename Visit>
void forEachAttribute(const nlmsghdr& message, size_t headerSize, Visit visit) {
  // Without this check a message shorter than its fixed part would make the unsigned subtraction
  // below wrap.
  if (message.nlmsg_len < NLMSG_LENGTH(headerSize)) return;
  int left = static_cast<int>(message.nlmsg_len - NLMSG_LENGTH(headerSize));
  const rtattr* attribute = reinterpret_cast<const rtattr*>(
      static_cast<const char*>(NLMSG_DATA(&message)) + NLMSG_ALIGN(headerSize));
  // RTA_OK ends the walk at an attribute that would run past the bytes left; RTA_NEXT steps by the
  // aligned length and lowers left with it.
  for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
    if (visit(*attribute)) return;
  }
}

// The mask of a prefix length, in host order.
uint32_t networkMask(int prefixLength) {
  if (prefixLength <= 0) return 0;
  // Shifting a 32-bit value by 32 is undefined, so a full-length prefix is handled apart. A length
  // of 24 gives ~0x000000ff, which is 0xffffff00.
  return prefixLength >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefixLength);
}

struct DumpRequest {
  nlmsghdr header;
  rtmsg route;
};

}  // namespace

bool AddressRange::contains(const in_addr& address) const {
  return (ntohl(address.s_addr) & networkMask(prefixLength)) == ntohl(first().s_addr);
}

in_addr AddressRange::first() const {
  in_addr address;
  address.s_addr = htonl(ntohl(base.s_addr) & networkMask(prefixLength));
  return address;
}

bool AddressRange::operator==(const AddressRange& other) const {
  return prefixLength == other.prefixLength && contains(other.base) && other.contains(base);
}

bool ipv4Attribute(const nlmsghdr& message, size_t headerSize, unsigned short type,
                   in_addr* address) {
  bool found = false;
  forEachAttribute(message, headerSize, [&](const rtattr& attribute) {
    // False moves on to the next attribute and true ends the walk, so the first one of the right
    // type and size wins. Without a match the address stays as it was, which routeRange relies on.
    if (attribute.rta_type != type || RTA_PAYLOAD(&attribute) != sizeof(in_addr)) return false;
    std::memcpy(address, RTA_DATA(&attribute), sizeof(in_addr));
    found = true;
    return true;
  });
  return found;
}

bool routeRange(const nlmsghdr& message, AddressRange* range) {
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
  const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
  if (route->rtm_family != AF_INET || route->rtm_dst_len > 32) return false;
  range->prefixLength = route->rtm_dst_len;
  range->base.s_addr = htonl(INADDR_ANY);
  ipv4Attribute(message, sizeof(rtmsg), RTA_DST, &range->base);
  return true;
}

bool listLocalRoutes(std::vector<LocalRoute>* routes, std::string* error) {
  routes->clear();
  DumpRequest request;
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.route.rtm_family = AF_INET;
  NetlinkQuery channel(NETLINK_ROUTE);
  if (!channel.exchange(
          &request.header,
          [&](const nlmsghdr& message) {
            LocalRoute local;
            // routeRange must come before the read of rtm_type, because it checks that the message
            // holds a whole rtmsg. The dump also carries unicast and broadcast routes, which the
            // type test drops.
            if (message.nlmsg_type == RTM_NEWROUTE && routeRange(message, &local.range) &&
                static_cast<const rtmsg*>(NLMSG_DATA(&message))->rtm_type == RTN_LOCAL) {
              local.device = routeDevice(message);
              local.table = routeTable(message);
              routes->push_back(local);
            }
          },
          error)) {
    *error = "local routes: " + *error;
    return false;
  }
  return true;
}

RouteRequest routeRequestFor(const in_addr& address, unsigned flags) {
  RouteRequest request;
  std::memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = 32;
  request.route.rtm_flags = flags;
  request.destinationHeader.rta_type = RTA_DST;
  request.destinationHeader.rta_len = RTA_LENGTH(sizeof(in_addr));
  request.destination = address;
  return request;
}
// The struct is sent as it lies in memory, with its size as the message length: 16 bytes of
// header, 12 of rtmsg and 8 of attribute make 36.
static_assert(sizeof(RouteRequest) == NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(sizeof(in_addr)),
              "the route request is one message without padding");

bool routeRangeTo(const in_addr& address, AddressRange* range, std::string* error) {
  // With RTM_F_FIB_MATCH the kernel answers with the table entry that matched, such as a /24;
  // without it the answer describes just the address asked for, as a /32.
  RouteRequest request = routeRequestFor(address, RTM_F_FIB_MATCH);
  NetlinkQuery channel(NETLINK_ROUTE);
  bool found = false;
  if (!channel.exchange(
          &request.header,
          [&](const nlmsghdr& message) {
            found = message.nlmsg_type == RTM_NEWROUTE && routeRange(message, range);
          },
          error)) {
    *error = "route " + *error;
    return false;
  }
  if (!found) *error = "route: no matching route";
  return found;
}

int routeDevice(const nlmsghdr& message) {
  int device = 0;
  forEachAttribute(message, sizeof(rtmsg), [&](const rtattr& attribute) {
    if (attribute.rta_type != RTA_OIF || RTA_PAYLOAD(&attribute) != sizeof(int)) return false;
    std::memcpy(&device, RTA_DATA(&attribute), sizeof(device));
    return true;
  });
  return device;
}

int routeTable(const nlmsghdr& message) {
  // rtm_table is a single byte, so a table number above 255 fits only in RTA_TABLE, which replaces
  // it when present. The message must already be known to hold a whole rtmsg, as it is once
  // routeRange has accepted it.
  int table = static_cast<const rtmsg*>(NLMSG_DATA(&message))->rtm_table;
  forEachAttribute(message, sizeof(rtmsg), [&](const rtattr& attribute) {
    if (attribute.rta_type != RTA_TABLE || RTA_PAYLOAD(&attribute) != sizeof(uint32_t)) return false;
    uint32_t named = 0;
    std::memcpy(&named, RTA_DATA(&attribute), sizeof(named));
    table = static_cast<int>(named);
    return true;
  });
  return table;
}

bool isLookedUpByDefault(int table) {
  return table == RT_TABLE_LOCAL || table == RT_TABLE_MAIN || table == RT_TABLE_DEFAULT;
}

}  // namespace platform
}  // namespace quorvanta
