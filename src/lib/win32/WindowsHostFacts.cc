// The host facts of WindowsDataRetriever: processors, network adapters and
// their counters, memory, the host, up time, the own memory use and the
// capability fragments.
#include <cerrno>
#include <cstdio>

#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/XmlText.h"
#include "lib/win32/PerfMonitor.h"
#include "lib/win32/WindowsDataRetriever.h"
#include "platform/HostNames.h"
#include "platform/InterfaceTable.h"
#include "platform/Modules.h"
#include "platform/NetworkAdapters.h"
#include "platform/Process.h"
#include "platform/ProcessCounters.h"
#include "platform/SystemStat.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

// The cast to this type in getNetworkInterfaceStatistics is unchecked by the compiler, so the
// signature must match the function behind the looked-up name.
typedef bool (*GetIfTableFn)(std::vector<platform::InterfaceRow>* rows);

// Numbers without a case share the word "other" with type 1, and only the debug line tells the two
// apart. Tunnel adapters don't reach this switch, because listAdapters drops them before it asks
// for the word.
std::string typeWord(uint32_t ifType) {
  switch (ifType) {
    case 1: return "other";
    case 6: return "ethernet-csmacd";
    case 9: return "IEEE802.5";
    case 23: return "ppp";
    case 24: return "softwareLoopback";
    case 37: return "atm";
    case 71: return "IEEE802.11";
    case 144: return "ieee1394";
    default:
      QV_LOG_DEBUG("Unknown Adapter type = [" << ifType << "]");
      return "other";
  }
}

// Derives both status fields from the one operational number, as no separate administrative value
// comes in. Status 5 gives "DORMANT" with admin "DOWN", while 9 is out of range and gives
// "UNKNOWN" with "DOWN".
void setStatus(uint32_t operStatus, InterfaceInfo* record) {
  // The order is fixed by the numbers: status n is found at position n - 1, so status 3 reads
  // entry 2, "TESTING".
  static const char* const kOperational[] = {"UP", "DOWN", "TESTING", "UNKNOWN",
                                             "DORMANT", "NOT_PRESENT", "LOWER_LAYER_DOWN"};
  // Both bounds are needed: the value is unsigned, so a 0 would wrap on the subtraction instead of
  // turning negative.
  if (operStatus >= 1 && operStatus <= 7) {
    record->operationalStatus = kOperational[operStatus - 1];
  } else {
    QV_LOG_DEBUG("Unknown Adapter status = [" << operStatus << "]");
    record->operationalStatus = "UNKNOWN";
  }
  record->adminStatus = operStatus == 1 ? "UP" : operStatus == 3 ? "TESTING" : "DOWN";
}

// Writes two lower-case hex digits per byte, with a colon before each byte but the first: the
// bytes 0, 26 and 43 become "00:1a:2b". An adapter without a physical address gets an empty text.
std::string macText(const std::vector<uint8_t>& address) {
  std::string text;
  for (size_t i = 0; i < address.size(); ++i) {
    // Four characters are just enough for a colon, two digits and the closing zero; a wider format
    // would be cut off by snprintf.
    char pair[4];
    snprintf(pair, sizeof(pair), i == 0 ? "%02x" : ":%02x", address[i]);
    text += pair;
  }
  return text;
}

// Copies the row into a new heap record, which getNetworkInterfaceStatistics hands on through its
// result list.
InterfaceCounters* countersOf(const platform::InterfaceRow& row) {
  InterfaceCounters* counters = new InterfaceCounters();
  counters->inOctets = row.inOctets;
  counters->inDiscards = row.inDiscards;
  counters->inErrors = row.inErrors;
  counters->inUnknownProtos = row.inUnknownProtos;
  counters->inUcastPkts = row.inUcastPkts;
  counters->inNUcastPkts = row.inNUcastPkts;
  counters->outOctets = row.outOctets;
  counters->outDiscards = row.outDiscards;
  counters->outErrors = row.outErrors;
  counters->outUcastPkts = row.outUcastPkts;
  counters->outNUcastPkts = row.outNUcastPkts;
  return counters;
}

}  // namespace

// Numbers start at 0 for the index and asset name but at 1 for the display name: the first
// processor has index 0, asset name "0" and name "Cpu 1". The records are allocated here and stay
// with the caller's list.
bool WindowsDataRetriever::getCpus(std::vector<CpuInfo*>& cpus, std::string&) {
  int count = platform::processorCount();
  for (int i = 0; i < count; ++i) {
    CpuInfo* cpu = new CpuInfo();
    cpu->index = i;
    cpu->assetname = std::to_string(i);
    cpu->description = cpu->assetname;
    cpu->name = "Cpu " + std::to_string(i + 1);
    cpu->dump();
    cpus.push_back(cpu);
  }
  return true;
}

// Only the adapter path fills interfaceNames_; listing by host name leaves the map as it was.
bool WindowsDataRetriever::getInterfaces(std::vector<InterfaceInfo*>& interfaces,
                                         std::string&, bool byHostName) {
  return byHostName ? listHostAddresses(interfaces) : listAdapters(interfaces);
}

// One record per IPv4 address of the host name, with only the address set.
bool WindowsDataRetriever::listHostAddresses(std::vector<InterfaceInfo*>& interfaces) {
  std::string hostName;
  int failure = platform::computerName(&hostName);
  // An unknown host name isn't reported as a failure: the list stays as it came in and the answer
  // is still true.
  if (failure != 0) {
    QV_LOG_DEBUG("gethostname error: " << failure);
    return true;
  }
  std::vector<std::string> addresses;
  platform::hostAddresses(hostName, &addresses);
  for (const std::string& address : addresses) {
    InterfaceInfo* record = new InterfaceInfo();
    record->ip = address;
    interfaces.push_back(record);
  }
  return true;
}

// One record per adapter but tunnels; every adapter's names enter the map.
bool WindowsDataRetriever::listAdapters(std::vector<InterfaceInfo*>& interfaces) {
  std::vector<platform::NetworkAdapter> adapters;
  int error = platform::listNetworkAdapters(&adapters);
  // The throw comes before the loop, so a failed listing leaves both the caller's list and the
  // name map unchanged.
  if (error != 0) {
    QV_LOG_ERROR("GetAdaptersAddresses failed with error:" << error);
    throw ProcessingException(__FILE__, __LINE__, "GetAdaptersAddresses failed.", 0);
  }
  for (const platform::NetworkAdapter& adapter : adapters) {
    // The smart pointer owns the record until it is released into the list, so a skipped tunnel or
    // an exception on the way frees it.
    std::unique_ptr<InterfaceInfo> record(new InterfaceInfo());
    record->index = static_cast<int32_t>(adapter.ifIndex);
    record->name = adapter.friendlyName;
    record->assetname = adapter.friendlyName;
    record->description = adapter.friendlyName;
    // The lock is taken anew for each adapter and held to the end of the pass, so other threads
    // can look up names between two adapters. The caller must not hold it already.
    ZThread::Guard<ZThread::FastMutex> guard(interfaceLock_);
    rememberAdapterNames(adapter.friendlyName, adapter.description);
    record->mac = macText(adapter.physicalAddress);
    // The skip has to come after the names are remembered, or statistics could not be asked for by
    // a tunnel adapter's name.
    if (adapter.ifType == platform::kIfTypeTunnel) continue;
    record->type = typeWord(adapter.ifType);
    setStatus(adapter.operStatus, record.get());
    record->dump();
    interfaces.push_back(record.release());
  }
  return true;
}

// REQUIRES: interfaceLock_ held.
void WindowsDataRetriever::rememberAdapterNames(const std::string& friendlyName,
                                                const std::string& description) {
  // Both names end up leading to the description, the text that interface rows are compared with.
  // Friendly name "LAN" with description "Adapter X" gives the entries "Adapter X" to "Adapter X"
  // and "LAN" to "Adapter X". If two adapters share a friendly name, the one listed last wins.
  interfaceNames_.erase(description);
  interfaceNames_[description] = description;
  interfaceNames_.erase(friendlyName);
  interfaceNames_[friendlyName] = description;
}

// The single record is fixed text and nothing is measured here; sizes are named as separate
// metrics by getMemoryCapabilities.
bool WindowsDataRetriever::getMemories(std::vector<MemoryInfo*>& memories, std::string&) {
  MemoryInfo* memory = new MemoryInfo();
  memory->name = "Memory 1";
  memory->assetname = "Memory 1";
  memory->description = "Memory 1";
  memory->storageType = "RAM";
  memory->index = "1";
  memories.push_back(memory);
  return true;
}

bool WindowsDataRetriever::getHostInfo(HostInfo& host, std::string& error) {
  host.description = osName_;
  host.osName = osName_;
  std::string name;
  // When the name query fails, host.name keeps whatever the caller had in it, and the rest is
  // still filled in.
  if (platform::computerName(&name) == 0) host.name = name;
  int32_t seconds = 0;
  host.upTime = getUptime(seconds, error) ? seconds : -1;
  return true;
}

// The system up-time counter; its failures pass to the caller.
bool WindowsDataRetriever::getUptime(int32_t& seconds, std::string&) {
  PerfMonitor* monitor = PerfMonitor::getInstance();
  // The path is put together from two names looked up by number, each with a backslash in front:
  // names A and B give \A\B.
  const std::string path = "\\" + monitor->getCounterName(2) + "\\" + monitor->getCounterName(674);
  seconds = static_cast<int32_t>(monitor->getCounterValue(path));
  return true;
}

// The error text is cleared first, so a successful call leaves no message from an earlier one. On
// failure the byte count is not touched, so callers must check the result before using it.
bool WindowsDataRetriever::getAgentMemory(int32_t& bytes, std::string& error) {
  error.clear();
  platform::PROCESS_MEMORY_COUNTERS counters;
  if (!platform::getProcessMemoryInfo(static_cast<platform::ProcessHandle>(
                                          platform::currentProcessId()),
                                      &counters, sizeof counters)) {
    error = "GetProcessMemoryInfo() failed with error[" + std::to_string(errno) + "]";
    return false;
  }
  bytes = static_cast<int32_t>(static_cast<uint32_t>(counters.WorkingSetSize));
  return true;
}

// The fragments name a host's own names as keys: they are escaped, so the
// document stays well formed whatever the names hold.
bool WindowsDataRetriever::getCpuCapabilities(std::vector<std::string>& capabilities,
                                              const std::string& index, std::string&) {
  // Index "0" yields the key cpu_utilization(0), which matches the zero-based index that getCpus
  // hands out.
  capabilities.push_back("<load-oid>cpu_utilization(" + escapeXmlContent(index) + ")</load-oid>");
  return true;
}

bool WindowsDataRetriever::getInterfaceCapabilities(std::vector<std::string>& capabilities,
                                                    const std::string& name, std::string&) {
  // Escaped once and reused in the four traffic and error keys below, so they all name the
  // interface identically.
  const std::string key = escapeXmlContent(name);
  capabilities.push_back("<inbound-errors-oid>network_interface_incoming(" + key +
                         ",errors)</inbound-errors-oid>");
  capabilities.push_back("<outbound-errors-oid>network_interface_outgoing(" + key +
                         ",errors)</outbound-errors-oid>");
  capabilities.push_back("<inbound-traffic-oid>network_interface_incoming(" + key +
                         ",bytes)</inbound-traffic-oid>");
  capabilities.push_back("<outbound-traffic-oid>network_interface_outgoing(" + key +
                         ",bytes)</outbound-traffic-oid>");
  // The two status elements carry no metric key and are pushed empty.
  capabilities.push_back("<admin-status-oid></admin-status-oid>");
  capabilities.push_back("<operational-status-oid></operational-status-oid>");
  return true;
}

bool WindowsDataRetriever::getMemoryCapabilities(std::vector<std::string>& capabilities,
                                                 const std::string&, std::string&) {
  capabilities.push_back("<total-space-oid>memory_size(total)</total-space-oid>");
  capabilities.push_back("<free-space-oid>memory_size(free)</free-space-oid>");
  return true;
}

bool WindowsDataRetriever::getFileSystemCapabilities(std::vector<std::string>& capabilities,
                                                     const std::string& name, std::string&) {
  // The three keys differ only in their last word, which picks total, used or used as "pused".
  const std::string key = escapeXmlContent(name);
  capabilities.push_back("<total-space-oid>filesystem_size(" + key + ",total)</total-space-oid>");
  capabilities.push_back("<used-space-oid>filesystem_size(" + key + ",used)</used-space-oid>");
  capabilities.push_back("<pused-space-oid>filesystem_size(" + key + ",pused)</pused-space-oid>");
  return true;
}

bool WindowsDataRetriever::getHostCapabilities(std::vector<std::string>& capabilities,
                                               const std::string&, std::string&) {
  capabilities.push_back("<description-oid>host_information</description-oid>");
  capabilities.push_back("<up-time-oid>host_uptime</up-time-oid>");
  // Contact and location have no metric behind them, so their elements stay empty, unlike the
  // other three.
  capabilities.push_back("<contact-oid></contact-oid>");
  capabilities.push_back("<name-oid>host_name</name-oid>");
  capabilities.push_back("<location-oid></location-oid>");
  return true;
}

// The interface-name map fills as the adapters are listed: a name it does not
// hold yet has the adapters listed once before the lookup can fail.
void WindowsDataRetriever::listAdaptersUnlessMapped(const std::string& name) {
  {
    // The inner block releases the lock before listAdapters runs. That method takes the same lock
    // for each adapter, and a FastMutex is not recursive, so holding it across the call would
    // deadlock.
    ZThread::Guard<ZThread::FastMutex> guard(interfaceLock_);
    if (interfaceNames_.count(name) != 0) return;
  }
  // The records are a by-product, as only the map entries matter here. The list is declared
  // outside the try block so that records added before an exception are still deleted at the end.
  std::vector<InterfaceInfo*> adapters;
  try {
    // A failed listing is only logged; the caller's own map lookup then decides whether the name
    // is known.
    listAdapters(adapters);
  } catch (const Exception& e) {
    QV_LOG_DEBUG("Listing the adapters for " << name << " failed: " << e.getMessage());
  }
  for (InterfaceInfo* adapter : adapters) delete adapter;
}

// An empty name collects the counters of every row; otherwise the name is turned into a
// description through interfaceNames_ and the first row with that description is taken. With "LAN"
// mapped to "Adapter X", rows "Loop" and "Adapter X" give one record, from the second row. A name
// missing from the map throws, while a known name without a row returns false with an error text.
bool WindowsDataRetriever::getNetworkInterfaceStatistics(
    std::vector<InterfaceCounters*>& counters, const std::string& name, std::string& error) {
  platform::ModuleHandle ipHelper = platform::getModuleHandle("Iphlpapi.dll");
  GetIfTableFn getIfTable =
      reinterpret_cast<GetIfTableFn>(platform::getProcAddress(ipHelper, "GetIfTable"));
  // Both functions must be present, although only the first is called.
  if (getIfTable == nullptr ||
      platform::getProcAddress(ipHelper, "GetNumberOfInterfaces") == nullptr) {
    throw ProcessingException(__FILE__, __LINE__, "Error loading Iphlpapi.dll", 0);
  }
  std::vector<platform::InterfaceRow> rows;
  getIfTable(&rows);  // a table that cannot be read has no rows
  // Without a name or without rows the loop does no lookup, so the adapter listing is spared.
  if (!name.empty() && !rows.empty()) listAdaptersUnlessMapped(name);
  std::string described = name;
  for (const platform::InterfaceRow& row : rows) {
    if (name.empty()) {
      counters.push_back(countersOf(row));
      continue;
    }
    // The guard lives for one row only, and lookupPosition_ is a shared member pointing into the
    // map. The find must therefore be repeated under each new lock, since rememberAdapterNames may
    // erase the entry in between.
    ZThread::Guard<ZThread::FastMutex> guard(interfaceLock_);
    lookupPosition_ = interfaceNames_.find(name);
    if (lookupPosition_ == interfaceNames_.end()) {
      QV_LOG_DEBUG("The adapter is not in the map as the name given in the attribute:" << name);
      throw ProcessingException(__FILE__, __LINE__, "The adapter doesn't exist.", 0);
    }
    // A copy is kept because the error text below is built after the lock is gone.
    described = lookupPosition_->second;
    if (described == row.description) {
      counters.push_back(countersOf(row));
      return true;
    }
  }
  // Reached with a name when no row matched, or with no rows at all, in which case the message
  // shows the name as given. The text is appended, so what error already held is kept. An empty
  // name with rows falls through to true.
  if (!name.empty() || rows.empty()) {
    error += "Could not get stats for interface: " + described;
    return false;
  }
  return true;
}

}  // namespace quorvanta
