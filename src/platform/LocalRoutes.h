#ifndef QUORVANTA_PLATFORM_LOCALROUTES_H_
#define QUORVANTA_PLATFORM_LOCALROUTES_H_

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// A range of IPv4 addresses: base/prefixLength.
struct AddressRange {
  in_addr base;
  int prefixLength;  // 0 to 32

  bool contains(const in_addr& address) const;
  // The range's first address (its base with the host bits cleared).
  in_addr first() const;
  bool operator==(const AddressRange& other) const;
};

// A route of type local (in any routing table): the host takes the
// addresses of its range as its own. Every address of the host has one of
// its own (a range of one); a wider one serves a whole range (AnyIP).
struct LocalRoute {
  AddressRange range;
  int device;  // the interface index the route names, 0 for none
  int table;   // the routing table it is in
};

// Whether the host's own lookups consult the routing table by its default
// rules (local, main, default): a local route of another one (a transparent
// proxy's, a VRF's) gives addresses only to the packets some rule sends
// there.
bool isLookedUpByDefault(int table);

// The host's local IPv4 routes now, in every table (one rtnetlink dump of
// the calling thread's network namespace). False, error naming the step and
// the system's text, when the dump fails.
bool listLocalRoutes(std::vector<LocalRoute>* routes, std::string* error);

// The IPv4 address in the attribute of the type, among the attributes that
// follow a message's fixed part of headerSize bytes; false when there is
// none of that size.
bool ipv4Attribute(const nlmsghdr& message, size_t headerSize, unsigned short type,
                   in_addr* address);

// The range a route message (RTM_NEWROUTE, RTM_DELROUTE) is for: all
// addresses when it names no destination. False for a message that is no
// IPv4 route message.
bool routeRange(const nlmsghdr& message, AddressRange* range);

// The rtnetlink request for the route to one IPv4 address (RTM_GETROUTE),
// with the request flags of the rtmsg given.
struct RouteRequest {
  nlmsghdr header;
  rtmsg route;
  rtattr destinationHeader;
  in_addr destination;
};
RouteRequest routeRequestFor(const in_addr& address, unsigned flags = 0);

// The range of the route the host takes to the address now, in any table
// (the lookup's matching route, RTM_F_FIB_MATCH). False, error naming the
// step and the system's text, when there is none or it cannot be had.
bool routeRangeTo(const in_addr& address, AddressRange* range, std::string* error);

// The interface index a route message names (RTA_OIF); 0 for none.
int routeDevice(const nlmsghdr& message);

// The routing table a route message names: RTA_TABLE, else its rtm_table.
int routeTable(const nlmsghdr& message);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_LOCALROUTES_H_
