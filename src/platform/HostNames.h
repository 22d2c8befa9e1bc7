#ifndef QUORVANTA_PLATFORM_HOSTNAMES_H_
#define QUORVANTA_PLATFORM_HOSTNAMES_H_

#include <string>
#include <vector>

namespace quorvanta {
namespace platform {

// The computer's host name; 0, or the errno of the failure.
int computerName(std::string* name);

// Test seam: computerName answers this name instead (empty: the real one).
void setComputerName(const std::string& name);

// Appends the IPv4 addresses that the name resolves to, dotted, in the
// resolver's order (no duplicates). Nothing when it does not resolve.
void hostAddresses(const std::string& name, std::vector<std::string>* addresses);

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_HOSTNAMES_H_
