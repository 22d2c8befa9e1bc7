#ifndef QUORVANTA_PLATFORM_NETWORKADAPTERS_H_
#define QUORVANTA_PLATFORM_NETWORKADAPTERS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// Interface types (IANA ifType numbers) that the adapters report.
const uint32_t kIfTypeOther = 1;
const uint32_t kIfTypeEthernet = 6;
const uint32_t kIfTypePpp = 23;
const uint32_t kIfTypeSoftwareLoopback = 24;
const uint32_t kIfTypeIeee80211 = 71;
const uint32_t kIfTypeTunnel = 131;

// Operational states (IF_OPER_STATUS numbers).
const uint32_t kIfOperUp = 1;
const uint32_t kIfOperDown = 2;
const uint32_t kIfOperTesting = 3;
const uint32_t kIfOperUnknown = 4;
const uint32_t kIfOperDormant = 5;
const uint32_t kIfOperNotPresent = 6;
const uint32_t kIfOperLowerLayerDown = 7;

// One network adapter, as the adapter listing reports it.
struct NetworkAdapter {
  uint32_t ifIndex = 0;
  std::string friendlyName;  // the interface name
  std::string description;   // the interface name too
  std::vector<uint8_t> physicalAddress;  // empty when the adapter has none
  uint32_t ifType = kIfTypeOther;
  uint32_t operStatus = kIfOperUnknown;
};

// Lists the adapters in interface-index order: the interfaces that
// getifaddrs names, each described by <sysfs>/class/net/<name>/{ifindex,
// address, type, operstate, wireless}. Types: Ethernet 6 (71 when wireless),
// loopback 24, PPP 23, tunnels 131, any other 1. States from operstate;
// "unknown" on an interface that is up and running counts as up. An
// interface that vanishes while it is read is left out. Returns 0, or the
// errno of a failed getifaddrs.
int listNetworkAdapters(std::vector<NetworkAdapter>* adapters);

// Test seam: the interfaces that getifaddrs reports, by name with their IFF_
// flags; null restores getifaddrs.
struct NetworkLink {
  std::string name;
  unsigned flags;
};
void setNetworkLinksForTesting(const std::vector<NetworkLink>* links);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_NETWORKADAPTERS_H_
