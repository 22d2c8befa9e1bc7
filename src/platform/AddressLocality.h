#ifndef QUORVANTA_PLATFORM_ADDRESSLOCALITY_H_
#define QUORVANTA_PLATFORM_ADDRESSLOCALITY_H_

#include <netinet/in.h>

#include <string>

namespace quorvanta {
namespace platform {

// Whether this host delivers packets for an IPv4 address to itself.
struct AddressLocality {
  enum Status {
    kLocal,   // on one of its interfaces, or a local route of its routing table
    kRemote,  // neither
    kFailed,  // it could not be told; detail says why
  };
  Status status;
  std::string detail;
};

// Asks now: the route the host would take to the address (an rtnetlink
// query), which is of type local for any address the host claims (all of
// 127.0.0.0/8 included), then, unless that route is local, the addresses of
// every interface (up or down). Any thread may call it.
AddressLocality localityOf(const in_addr& address);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_ADDRESSLOCALITY_H_
