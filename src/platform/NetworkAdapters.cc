/*
 * Builds the adapter list in two steps: it gathers interface names and flags, then reads each
 * interface's sysfs directory and translates the hardware type and state text into the header's
 * numbers. The names come from the test links when these are set, and from getifaddrs otherwise.
 * The test links are the one state shared between calls; a mutex guards them, and a listing works
 * on its own copy, so sysfs is read without the lock.
 */
#include "platform/NetworkAdapters.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/HexDigits.h"
#include "platform/SysFs.h"

namespace quorvanta {
namespace platform {

namespace {

// Linux hardware types (ARPHRD_*) of <sysfs>/class/net/<name>/type.
const int kArpEther = 1;
const int kArpPpp = 512;
const int kArpTunnel = 768;
const int kArpTunnel6 = 769;
const int kArpSit = 776;
const int kArpIpGre = 778;
const int kArpIp6Gre = 823;
const int kArpLoopback = 772;
const int kArpNone = 65534;  // tun devices and other tunnels without a link header

std::mutex testLinksLock;
std::unique_ptr<std::vector<NetworkLink>> testLinks;

// getifaddrs names each interface once per address: keep the first.
int currentLinks(std::vector<NetworkLink>* links) {
  {
    // The block releases the lock before getifaddrs runs. A test list that is set but empty still
    // counts, and gives no adapters.
    std::lock_guard<std::mutex> guard(testLinksLock);
    if (testLinks) {
      *links = *testLinks;
      return 0;
    }
  }
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return errno;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    std::string name = entry->ifa_name;
    bool seen = std::any_of(links->begin(), links->end(),
                            [&](const NetworkLink& link) { return link.name == name; });
    if (!seen) links->push_back(NetworkLink{name, entry->ifa_flags});
  }
  freeifaddrs(list);
  return 0;
}

// The wireless mark matters only for the Ethernet type, since Wi-Fi interfaces usually report that
// hardware type as well. Tunnels of different kinds share one number.
uint32_t interfaceType(int hardwareType, bool wireless) {
  switch (hardwareType) {
    case kArpEther: return wireless ? kIfTypeIeee80211 : kIfTypeEthernet;
    case kArpLoopback: return kIfTypeSoftwareLoopback;
    case kArpPpp: return kIfTypePpp;
    case kArpTunnel:
    case kArpTunnel6:
    case kArpSit:
    case kArpIpGre:
    case kArpIp6Gre:
    case kArpNone: return kIfTypeTunnel;
    default: return kIfTypeOther;
  }
}

uint32_t operStatus(const std::string& state, unsigned flags) {
  static const struct {
    const char* text;
    uint32_t status;
  } kStates[] = {{"up", kIfOperUp},
                 {"down", kIfOperDown},
                 {"testing", kIfOperTesting},
                 {"dormant", kIfOperDormant},
                 {"notpresent", kIfOperNotPresent},
                 {"lowerlayerdown", kIfOperLowerLayerDown}};
  for (const auto& known : kStates) {
    if (state == known.text) return known.status;
  }
  // Reached only for a text outside the table, such as "unknown", which the loopback usually
  // reports. Both flags are needed: an interface that is up but not running stays unknown.
  const unsigned upAndRunning = IFF_UP | IFF_RUNNING;
  return (flags & upAndRunning) == upAndRunning ? kIfOperUp : kIfOperUnknown;
}

// "02:fc:00:00:00:01" as bytes; empty for an empty or malformed text.
std::vector<uint8_t> hardwareAddress(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Each step covers two digits and a colon. For "02:fc" the first round reads 02 and finds the
  // colon, the second starts at 3, reads fc and returns, as 3 + 2 is the length. "02:" runs out of
  // the loop instead and gives no bytes.
  for (size_t i = 0; i + 2 <= text.size(); i += 3) {
    int high = hexDigitValue(text[i]);
    int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    if (i + 2 == text.size()) return bytes;
    if (text[i + 2] != ':') break;
  }
  return std::vector<uint8_t>();
}

bool describe(const NetworkLink& link, NetworkAdapter* adapter) {
  const std::string dir = "class/net/" + link.name + "/";
  std::string index, address, type, state;
  // Index and type are required, and an interface lacking either is left out. The address and
  // state reads below may fail without dropping it.
  if (!readSysValue(dir + "ifindex", &index) || !readSysValue(dir + "type", &type)) return false;
  readSysValue(dir + "address", &address);
  readSysValue(dir + "operstate", &state);
  adapter->ifIndex = static_cast<uint32_t>(strtoul(index.c_str(), nullptr, 10));
  adapter->friendlyName = link.name;
  adapter->description = link.name;
  adapter->physicalAddress = hardwareAddress(address);
  adapter->ifType = interfaceType(atoi(type.c_str()), sysPathExists(dir + "wireless"));
  adapter->operStatus = operStatus(state, link.flags);
  return true;
}

}  // namespace

int listNetworkAdapters(std::vector<NetworkAdapter>* adapters) {
  std::vector<NetworkLink> links;
  int error = currentLinks(&links);
  if (error != 0) return error;
  std::vector<NetworkAdapter> found;
  for (const NetworkLink& link : links) {
    NetworkAdapter adapter;
    if (describe(link, &adapter)) found.push_back(adapter);
  }
  // Sorts a separate list, so entries the caller already had in adapters keep their place in
  // front; equal indexes stay in the order found.
  std::stable_sort(found.begin(), found.end(),
                   [](const NetworkAdapter& a, const NetworkAdapter& b) {
                     return a.ifIndex < b.ifIndex;
                   });
  adapters->insert(adapters->end(), found.begin(), found.end());
  return 0;
}

void setNetworkLinksForTesting(const std::vector<NetworkLink>* links) {
  std::lock_guard<std::mutex> guard(testLinksLock);
  // Keeps a copy, so the caller's list need not outlive the call.
  testLinks.reset(links != nullptr ? new std::vector<NetworkLink>(*links) : nullptr);
}

}  // namespace platform
}  // namespace quorvanta
