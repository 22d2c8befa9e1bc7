// Host facts of the data retriever over fixture proc and sys trees.
#include <gtest/gtest.h>
#include <net/if.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/win32/PerfMonitor.h"
#include "lib/win32/WindowsDataRetriever.h"
#include "platform/HostNames.h"
#include "platform/Modules.h"
#include "platform/NetworkAdapters.h"
#include "platform/Process.h"
#include "platform/ProcFs.h"
#include "platform/SysFs.h"
#include "RecordingLogger.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

// Takes over the records that the retriever returns as raw pointers for the caller to free,
// keeping their order. Call it once for each filled list: the input vector still holds the same
// pointers, and a second call would free them twice.
template <typename Record>
std::vector<std::unique_ptr<Record>> owned(const std::vector<Record*>& records) {
  std::vector<std::unique_ptr<Record>> result;
  for (Record* record : records) result.emplace_back(record);
  return result;
}

// One network interface of the fixture. Most fields become files under class/net in the sys tree;
// the flags go into the link list handed to the platform layer instead.
struct Link {
  const char* name;
  int index;
  // Decides the reported type: the tests expect 1 as ethernet, 772 as loopback, 512 as ppp, 65534
  // and 778 as tunnels, and 280 as "other".
  int hardwareType;
  // May be empty. The text "zz:00" of odd0 is not hexadecimal and is expected to give an empty
  // address, not an error.
  const char* address;
  const char* operstate;
  unsigned flags;
  // wlan0 has the same hardware type as eth0, so only this sets the two apart.
  bool wireless;
};

// Both flags are needed for an administrative state of UP: wlan0 and ppp0 carry IFF_UP alone and
// are expected as DOWN.
const unsigned kUpRunning = IFF_UP | IFF_RUNNING;

// Listed out of index order on purpose.
const Link kLinks[] = {
    {"eth0", 2, 1, "02:fc:00:00:00:01", "up", kUpRunning, false},
    {"lo", 1, 772, "00:00:00:00:00:00", "unknown", kUpRunning, false},
    {"wlan0", 3, 1, "0a:1b:2c:3d:4e:5f", "dormant", IFF_UP, true},
    {"tun0", 4, 65534, "", "unknown", kUpRunning, false},
    {"ppp0", 5, 512, "", "unknown", IFF_UP, false},
    {"can0", 6, 280, "", "lowerlayerdown", 0, false},
    {"gre1", 7, 778, "0a:00:00:01", "up", kUpRunning, false},
    {"br0", 8, 1, "02:00:00:00:00:0b", "testing", 0, false},
    {"veth1", 9, 1, "02:00:00:00:00:0c", "notpresent", 0, false},
    {"odd0", 10, 1, "zz:00", "down", 0, false},
};

// rx bytes, packets, errs, drop, fifo, frame, compressed, multicast; tx bytes,
// packets, errs, drop, fifo, colls, carrier, compressed.
const char kNetDev[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "  eth0: 4294967301 100 3 4 0 0 0 10 2000 50 6 7 0 0 0 0\n"
    "    lo: 500 5 0 0 0 0 0 0 500 5 0 0 0 0 0 0\n"
    "  tun0: 70 7 0 0 0 0 0 0 80 8 0 0 0 0 0 0\n";

// Builds the sys and proc trees from the tables above and points the platform layer at them. A
// test changes a fact by rewriting a file in proc_ and asking the retriever again. These settings
// are process-wide, so the destructor undoes them all, including the removed modules and the
// computer name that only some tests set.
class HostFactsTest : public ::testing::Test {
 protected:
  // Names a file that is never written, so no settings come from disk.
  HostFactsTest() : config_(proc_.file("no-config.xml")) {
    std::vector<platform::NetworkLink> links;
    for (const Link& link : kLinks) {
      const std::string dir = std::string("class/net/") + link.name + "/";
      sys_.write(dir + "ifindex", std::to_string(link.index) + "\n");
      sys_.write(dir + "type", std::to_string(link.hardwareType) + "\n");
      sys_.write(dir + "address", std::string(link.address) + "\n");
      sys_.write(dir + "operstate", std::string(link.operstate) + "\n");
      // Writing a file inside is what makes the directory, whose presence marks the interface as
      // wireless.
      if (link.wireless) sys_.write(dir + "wireless/.keep", "");
      links.push_back(platform::NetworkLink{link.name, link.flags});
    }
    platform::setNetworkLinksForTesting(&links);
    // Has rows for eth0, lo and tun0 only. The other interfaces exist but have no counters, which
    // the statistics tests rely on.
    proc_.write("net/dev", kNetDev);
    platform::setSysRoot(sys_.path());
    platform::setProcRoot(proc_.path());
  }
  ~HostFactsTest() override {
    platform::setNetworkLinksForTesting(nullptr);
    platform::setSysRoot("");
    platform::setProcRoot("");
    platform::restoreModules();
    platform::setComputerName("");
  }

  // Listing also fills the map from adapter names that the statistics look-up uses, so some tests
  // call this for that effect and drop the result.
  std::vector<std::unique_ptr<InterfaceInfo>> listAdapters() {
    std::vector<InterfaceInfo*> listed;
    std::string error;
    EXPECT_TRUE(retriever_.getInterfaces(listed, error, false));
    return owned(listed);
  }

  // The counters for a name: their inOctets values, or the failure text.
  std::string statistics(const std::string& name) {
    std::vector<InterfaceCounters*> listed;
    // Text already present shows that a failure is appended to the message and does not replace
    // it.
    std::string error = "before: ";
    try {
      bool ok = retriever_.getNetworkInterfaceStatistics(listed, name, error);
      // The three outcomes stay distinct: "true" with the values, "false" with the message, or
      // "raised" with the exception's text.
      std::string text = ok ? "true" : "false " + error;
      // The owning vector lives until the loop ends, so the records can be read here and are freed
      // afterwards.
      for (const auto& counters : owned(listed)) text += " " + std::to_string(counters->inOctets);
      return text;
    } catch (const ProcessingException& e) {
      return std::string("raised ") + e.what();
    }
  }

  TempDir sys_;
  TempDir proc_;
  // Members are built in the order they are declared: config_ needs the path of proc_, and
  // retriever_ takes the address of config_, so this order must stay.
  ConfigurationFileAccess config_;
  WindowsDataRetriever retriever_{"windows", "64", &config_};
};

TEST_F(HostFactsTest, AdaptersWithTheirTypesStatesAndAddresses) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  std::vector<std::unique_ptr<InterfaceInfo>> adapters = listAdapters();
  // Rows follow the interface index, although the fixture lists eth0 before lo. The operational
  // state comes from the operstate text, and br0 shows that "testing" also sets the administrative
  // state, even with no flags.
  struct Expected {
    const char* name;
    int index;
    const char* type;
    const char* admin;
    const char* operational;
    const char* mac;
  } expected[] = {
      {"lo", 1, "softwareLoopback", "UP", "UP", "00:00:00:00:00:00"},
      {"eth0", 2, "ethernet-csmacd", "UP", "UP", "02:fc:00:00:00:01"},
      {"wlan0", 3, "IEEE802.11", "DOWN", "DORMANT", "0a:1b:2c:3d:4e:5f"},
      // tun0 (4) and gre1 (7) are tunnels: not listed
      {"ppp0", 5, "ppp", "DOWN", "UNKNOWN", ""},
      {"can0", 6, "other", "DOWN", "LOWER_LAYER_DOWN", ""},
      {"br0", 8, "ethernet-csmacd", "TESTING", "TESTING", "02:00:00:00:00:0b"},
      {"veth1", 9, "ethernet-csmacd", "DOWN", "NOT_PRESENT", "02:00:00:00:00:0c"},
      {"odd0", 10, "ethernet-csmacd", "DOWN", "DOWN", ""},
  };
  // Ten links less two tunnels leave eight. This must be an ASSERT, because the loop uses one
  // index for both lists.
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i) {
    const InterfaceInfo& adapter = *adapters[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(expected[i].name, adapter.name);
    // The interface name serves as asset name and description too.
    EXPECT_EQ(expected[i].name, adapter.assetname);
    EXPECT_EQ(expected[i].name, adapter.description);
    EXPECT_EQ(expected[i].index, adapter.index);
    EXPECT_EQ(expected[i].type, adapter.type);
    EXPECT_EQ(expected[i].admin, adapter.adminStatus);
    EXPECT_EQ(expected[i].operational, adapter.operationalStatus);
    EXPECT_EQ(expected[i].mac, adapter.mac);
    EXPECT_EQ("", adapter.ip);
  }
  EXPECT_TRUE(logger.has("DEBUG", "###InterfaceInfo###"));
  // A skipped tunnel leaves no block in the log either.
  EXPECT_FALSE(logger.has("DEBUG", "name = [tun0]"));
}

TEST_F(HostFactsTest, StatisticsByNameGoThroughTheAdapterMap) {
  // A name the map does not hold yet has the adapters listed once.
  EXPECT_EQ("true 5", statistics("eth0"));  // 2^32 + 5 wraps
  listAdapters();
  EXPECT_EQ("true 5", statistics("eth0"));
  EXPECT_EQ("true 70", statistics("tun0"));  // a tunnel is not listed but known
  // wlan0 is a known adapter without a row in net/dev, which gives a plain false. eth9 is no
  // adapter at all, which raises an exception.
  EXPECT_EQ("false before: Could not get stats for interface: wlan0", statistics("wlan0"));
  EXPECT_EQ("raised The adapter doesn't exist.", statistics("eth9"));
  // All rows in interface-index order.
  EXPECT_EQ("true 500 5 70", statistics(""));

  // Forgotten names are found again by listing the adapters anew.
  retriever_.DataRetriever::clearCache();
  EXPECT_EQ("true 70", statistics("tun0"));
}

TEST_F(HostFactsTest, StatisticsCountersAndEmptyTable) {
  listAdapters();
  std::vector<InterfaceCounters*> listed;
  std::string error;
  ASSERT_TRUE(retriever_.getNetworkInterfaceStatistics(listed, "eth0", error));
  ASSERT_EQ(1u, listed.size());
  const InterfaceCounters& c = *listed[0];
  EXPECT_EQ(5u, c.inOctets);
  EXPECT_EQ(4u, c.inDiscards);
  EXPECT_EQ(3u, c.inErrors);
  // net/dev has no column for unknown protocols, so this stays 0.
  EXPECT_EQ(0u, c.inUnknownProtos);
  // The 100 received packets include 10 multicast ones: 100 - 10 = 90 here, and the 10 are counted
  // in inNUcastPkts.
  EXPECT_EQ(90u, c.inUcastPkts);
  EXPECT_EQ(10u, c.inNUcastPkts);
  EXPECT_EQ(2000u, c.outOctets);
  EXPECT_EQ(7u, c.outDiscards);
  EXPECT_EQ(6u, c.outErrors);
  // The sending side has no multicast column, so all 50 packets count as unicast and outNUcastPkts
  // is 0.
  EXPECT_EQ(50u, c.outUcastPkts);
  EXPECT_EQ(0u, c.outNUcastPkts);
  // The caller owns the record, and the reference c must not be used after this.
  delete listed[0];

  // No rows: nothing to look up, and nothing found.
  proc_.write("net/dev", "");
  // With rows in the table this name raised an exception. An empty table is noticed before the
  // name is looked up, so the answer is a plain false.
  EXPECT_EQ("false before: Could not get stats for interface: eth9", statistics("eth9"));
  EXPECT_EQ("false before: Could not get stats for interface: ", statistics(""));
}

TEST_F(HostFactsTest, StatisticsNeedTheInterfaceTableFunctions) {
  // Each function is removed on its own and put back before the next, so that each is shown to be
  // required by itself.
  for (const char* function : {"GetIfTable", "GetNumberOfInterfaces"}) {
    platform::removeModuleFunction("IPHLPAPI.DLL", function);
    EXPECT_EQ("raised Error loading Iphlpapi.dll", statistics(""));
    platform::restoreModules();
  }
  // Spelled differently from the name in the loop; both work only if module names are compared
  // without regard to case. The fixture's destructor brings the module back.
  platform::removeModule("Iphlpapi.dll");
  EXPECT_EQ("raised Error loading Iphlpapi.dll", statistics(""));
}

TEST_F(HostFactsTest, AnAdapterThatVanishesIsLeftOut) {
  platform::setNetworkLinksForTesting(nullptr);
  // The link list names gone0, but the sys tree has no files for it, just as when an interface
  // goes away between being listed and being read.
  std::vector<platform::NetworkLink> links = {{"gone0", kUpRunning}};
  platform::setNetworkLinksForTesting(&links);
  EXPECT_TRUE(listAdapters().empty());  // vanished while listed: left out
}

// One processor per "cpuN" line of stat, as the processor counters number them.
TEST_F(HostFactsTest, ProcessorsAsTheCountersNumberThem) {
  // The first line is the sum over all processors and has no number, so five lines starting with
  // "cpu" make four processors.
  proc_.write("stat", "cpu  1 2 3 4\ncpu0 1 1 1 1\ncpu1 1 1 1 1\ncpu2 1 1 1 1\ncpu3 1 1 1 1\n"
                      "intr 5\nprocs_running 1\n");
  std::vector<CpuInfo*> listed;
  std::string error;
  EXPECT_TRUE(retriever_.getCpus(listed, error));
  std::vector<std::unique_ptr<CpuInfo>> cpus = owned(listed);
  ASSERT_EQ(4u, cpus.size());
  for (size_t i = 0; i < cpus.size(); ++i) {
    // Names count from 1 and the other fields from 0: the first processor is "Cpu 1" with index 0.
    EXPECT_EQ("Cpu " + std::to_string(i + 1), cpus[i]->name);
    EXPECT_EQ(static_cast<int>(i), cpus[i]->index);
    EXPECT_EQ(std::to_string(i), cpus[i]->description);
    EXPECT_EQ(std::to_string(i), cpus[i]->assetname);
    EXPECT_EQ("", cpus[i]->speed);
  }
}

TEST_F(HostFactsTest, HostMemoryAndOwnMemory) {
  platform::setComputerName("fixture-host");
  proc_.write("uptime", "12345.99 4000.00\n");
  // The monitor is one shared instance. It is cleared after each change of the uptime file, so
  // that nothing held from an earlier read can stand in for the new contents.
  PerfMonitor::getInstance()->clear();
  HostInfo host;
  std::string error;
  EXPECT_TRUE(retriever_.getHostInfo(host, error));
  EXPECT_EQ(retriever_.getOsName(), host.description);
  EXPECT_EQ(retriever_.getOsName(), host.osName);
  EXPECT_EQ("fixture-host", host.name);
  // The fraction is cut off, not rounded: 12345.99 gives 12345.
  EXPECT_EQ(12345, host.upTime);
  // The joined text is empty only if all three fields are.
  EXPECT_EQ("", host.contact + host.location + host.organization);

  // A counter that cannot be read counts 0 seconds; the host is still described.
  proc_.write("uptime", "");
  PerfMonitor::getInstance()->clear();
  EXPECT_TRUE(retriever_.getHostInfo(host, error));
  EXPECT_EQ(0, host.upTime);

  std::vector<MemoryInfo*> listed;
  EXPECT_TRUE(retriever_.getMemories(listed, error));
  ASSERT_EQ(1u, listed.size());
  std::unique_ptr<MemoryInfo> memory(listed[0]);
  EXPECT_EQ("Memory 1", memory->name);
  EXPECT_EQ("Memory 1", memory->assetname);
  EXPECT_EQ("Memory 1", memory->description);
  EXPECT_EQ("RAM", memory->storageType);
  EXPECT_EQ("1", memory->index);

  // The retriever looks up this process by its real id, so the fixture file has to be placed under
  // that number.
  const std::string own = std::to_string(platform::currentProcessId());
  proc_.write(own + "/status", "Name:\ttest\nVmHWM:\t  9000 kB\nVmRSS:\t  8192 kB\n");
  int32_t bytes = 0;
  // Must be emptied by a successful call, as checked below.
  error = "stale";
  EXPECT_TRUE(retriever_.getAgentMemory(bytes, error));
  // Taken from VmRSS, the present size, and not from the peak in VmHWM: 8192 kB times 1024 is
  // 8388608 bytes.
  EXPECT_EQ(8192 * 1024, bytes);
  EXPECT_EQ("", error);

  proc_.write(own + "/status", "Name:\tkernel thread without memory lines\n");
  EXPECT_FALSE(retriever_.getAgentMemory(bytes, error));
  // Only the start is compared, as the error number after the bracket is left open.
  EXPECT_EQ(0u, error.find("GetProcessMemoryInfo() failed with error[")) << error;
}

TEST_F(HostFactsTest, CapabilityFragmentsEscapeTheKey) {
  std::vector<std::string> texts;
  std::string error;
  EXPECT_TRUE(retriever_.getCpuCapabilities(texts, "0", error));
  // Each fragment wraps a metric request in an element, with the key as the request's argument.
  EXPECT_EQ(std::vector<std::string>{"<load-oid>cpu_utilization(0)</load-oid>"}, texts);

  // The calls append to the list, so it is emptied between them.
  texts.clear();
  // The key holds all three characters that need escaping. The ampersand has to be escaped before
  // the angle brackets, or the escapes made for those would be escaped again.
  retriever_.getInterfaceCapabilities(texts, "a&b<c>", error);
  EXPECT_EQ((std::vector<std::string>{
                "<inbound-errors-oid>network_interface_incoming(a&amp;b&lt;c&gt;,errors)"
                "</inbound-errors-oid>",
                "<outbound-errors-oid>network_interface_outgoing(a&amp;b&lt;c&gt;,errors)"
                "</outbound-errors-oid>",
                "<inbound-traffic-oid>network_interface_incoming(a&amp;b&lt;c&gt;,bytes)"
                "</inbound-traffic-oid>",
                "<outbound-traffic-oid>network_interface_outgoing(a&amp;b&lt;c&gt;,bytes)"
                "</outbound-traffic-oid>",
                "<admin-status-oid></admin-status-oid>",
                "<operational-status-oid></operational-status-oid>"}),
            texts);

  texts.clear();
  // The three requests use modes of filesystem_size, with the path escaped like any other key.
  retriever_.getFileSystemCapabilities(texts, "/mnt/a&b", error);
  EXPECT_EQ((std::vector<std::string>{
                "<total-space-oid>filesystem_size(/mnt/a&amp;b,total)</total-space-oid>",
                "<used-space-oid>filesystem_size(/mnt/a&amp;b,used)</used-space-oid>",
                "<pused-space-oid>filesystem_size(/mnt/a&amp;b,pused)</pused-space-oid>"}),
            texts);

  // An entry already in the list shows that both calls add to the end, in call order. Their key
  // does not appear in the result, since memory and host exist only once. Contact and location
  // have no request behind them and stay as empty elements.
  texts = {"kept"};
  retriever_.getMemoryCapabilities(texts, "ignored", error);
  retriever_.getHostCapabilities(texts, "ignored", error);
  EXPECT_EQ((std::vector<std::string>{"kept",
                                      "<total-space-oid>memory_size(total)</total-space-oid>",
                                      "<free-space-oid>memory_size(free)</free-space-oid>",
                                      "<description-oid>host_information</description-oid>",
                                      "<up-time-oid>host_uptime</up-time-oid>",
                                      "<contact-oid></contact-oid>",
                                      "<name-oid>host_name</name-oid>",
                                      "<location-oid></location-oid>"}),
            texts);
  // The same string went through all the calls above, so none of them reported an error.
  EXPECT_EQ("", error);
}

}  // namespace
}  // namespace quorvanta
