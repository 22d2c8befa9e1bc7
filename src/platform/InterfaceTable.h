#ifndef QUORVANTA_PLATFORM_INTERFACETABLE_H_
#define QUORVANTA_PLATFORM_INTERFACETABLE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// One row of the interface table: the interface's counters as 32-bit values
// (the kernel's 64-bit counters modulo 2^32, so they wrap as the table's do).
struct InterfaceRow {
  uint32_t index = 0;
  std::string description;  // the interface name
  uint32_t inOctets = 0;
  uint32_t inDiscards = 0;
  uint32_t inErrors = 0;
  uint32_t inUnknownProtos = 0;  // Linux does not count them: 0
  uint32_t inUcastPkts = 0;      // packets received minus multicast
  uint32_t inNUcastPkts = 0;     // multicast packets received
  uint32_t outOctets = 0;
  uint32_t outDiscards = 0;
  uint32_t outErrors = 0;
  uint32_t outUcastPkts = 0;     // every packet sent (Linux does not split them)
  uint32_t outNUcastPkts = 0;
};

// Reads <procfs>/net/dev into rows ordered by interface index
// (<sysfs>/class/net/<name>/ifindex; an interface without one sorts first
// with index 0). False, with errno set, when net/dev cannot be read.
bool getInterfaceTable(std::vector<InterfaceRow>* rows);

// The number of rows of the table; false when it cannot be read.
bool getNumberOfInterfaces(uint32_t* count);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_INTERFACETABLE_H_
