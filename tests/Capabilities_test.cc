// The capabilities document and its holder.
#include <gtest/gtest.h>
#include <net/if.h>
#include <tinyxml.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/CapabilitiesDocument.h"
#include "lib/CapabilitiesManager.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/XmlText.h"
#include "lib/win32/WindowsDataRetriever.h"
#include "platform/NetworkAdapters.h"
#include "platform/ProcFs.h"
#include "platform/SysFs.h"
#include "RecordingLogger.h"
#include "TempDir.h"
#include "ToolOutput.h"

namespace quorvanta {
namespace {

// Checks the capabilities XML that buildCapabilitiesDocument makes from a retriever, and the
// manager that holds one such text. The retriever is fed in three ways: canned records compared
// with an exact text, made-up proc and sys trees holding awkward names, and the running machine
// compared with its own tools. Where a document is parsed again, childText and items read it;
// absent parts come back as empty text or an empty list, so they show up as failed comparisons.
// The made-up trees are set through process-wide hooks, which must be put back before a test ends.
std::string childText(const TiXmlElement* element, const char* name) {
  const TiXmlElement* child = element->FirstChildElement(name);
  return child != nullptr && child->GetText() != nullptr ? child->GetText() : "";
}

// Walks discovery, hosts, host and capabilities, then the named section. The handle passes null
// along when a step is missing, so one check at the end is enough. The pointers belong to the
// document and are good only while it lives.
std::vector<const TiXmlElement*> items(const TiXmlDocument& document, const char* section,
                                       const char* item) {
  std::vector<const TiXmlElement*> found;
  const TiXmlElement* capabilities = TiXmlHandle(const_cast<TiXmlDocument*>(&document))
                                         .FirstChild("discovery")
                                         .FirstChild("hosts")
                                         .FirstChild("host")
                                         .FirstChild("capabilities")
                                         .ToElement();
  if (capabilities == nullptr) return found;
  const TiXmlElement* list = capabilities->FirstChildElement(section);
  // A missing section leaves the list null, which ends the loop at once and gives an empty result.
  for (const TiXmlElement* e = list ? list->FirstChildElement(item) : nullptr; e != nullptr;
       e = e->NextSiblingElement(item)) {
    found.push_back(e);
  }
  return found;
}

// Canned records in place of the host's listings; the fragments are the real ones.
class CannedRetriever : public WindowsDataRetriever {
 public:
  explicit CannedRetriever(ConfigurationFileAccess* config)
      : WindowsDataRetriever("windows", "64", config) {}

  // Names count from 1 while index and description count from 0, so the expected text shows which
  // field each element takes. The records are made with new and not deleted here; they are left to
  // the caller.
  bool getCpus(std::vector<CpuInfo*>& cpus, std::string&) override {
    for (int i = 0; i < 2; ++i) {
      CpuInfo* cpu = new CpuInfo();
      cpu->index = i;
      cpu->name = "Cpu " + std::to_string(i + 1);
      cpu->description = std::to_string(i);
      cpus.push_back(cpu);
    }
    cpus.push_back(nullptr);  // an empty entry is skipped
    return true;
  }
  bool getInterfaces(std::vector<InterfaceInfo*>& interfaces, std::string& error,
                     bool) override {
    // Lets a test make this one listing fail while the others go on working.
    if (interfacesFail) {
      error = "listing failed";
      return false;
    }
    InterfaceInfo* adapter = new InterfaceInfo();
    // The name holds an ampersand and angle brackets because it is written both as an element's
    // text and inside the traffic and error oids, and must be escaped in each.
    adapter->name = "R&D <lab>";
    adapter->description = "R&D <lab>";
    adapter->adminStatus = "UP";
    adapter->operationalStatus = "UP";
    adapter->type = "ethernet-csmacd";
    interfaces.push_back(adapter);
    return true;
  }
  bool getDisks(std::vector<DiskInfo*>& disks, std::string&) override {
    // Five types are listed, but only FIXED_DISK and NETWORK_DISK appear in the expected document.
    // The n-, d- and m- prefixes tell the fields apart: the filesystem_size oids turn out to use
    // the description, not the mount.
    const char* types[] = {"FIXED_DISK", "DRIVE_REMOVABLE", "COMPACT_DISC",
                           "FLOPPY_DISK", "NETWORK_DISK"};
    for (const char* type : types) {
      DiskInfo* disk = new DiskInfo();
      disk->name = std::string("n-") + type;
      disk->description = std::string("d-") + type;
      disk->mount = std::string("m-") + type;
      disk->storageType = type;
      disks.push_back(disk);
    }
    return true;
  }
  bool getHostInfo(HostInfo& host, std::string&) override {
    host.description = "the system";
    // This text is absent from the expected document, so writing osName anywhere would break the
    // exact comparison.
    host.osName = "not written";
    host.name = "box";
    // A negative up time is expected in the document as it stands, as -1.
    host.upTime = -1;
    return true;
  }
  // Counted so that a test can see how often a build clears the cache.
  void clearCache() override { ++clears; }

  bool interfacesFail = false;
  int clears = 0;
};

class CapabilitiesTest : public ::testing::Test {
 protected:
  // The file is not written by this fixture, so the configuration names a path with nothing there.
  // dir_ is declared first because config_ takes its path from it.
  CapabilitiesTest() : config_(dir_.file("no-config.xml")) {}

  TempDir dir_;
  ConfigurationFileAccess config_;
};

TEST_F(CapabilitiesTest, DocumentOfCannedRecords) {
  CannedRetriever retriever(&config_);
  // The whole text is compared, so element order, spacing and the empty elements, such as contact
  // and location, are all part of what is checked.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <discovery> <hosts> <host "
      "address=\"constant\"> <capabilities>"
      "<cpus>"
      "<cpu><name>Cpu 1</name><description>0</description><index>0</index>"
      "<load-oid>cpu_utilization(0)</load-oid></cpu>"
      "<cpu><name>Cpu 2</name><description>1</description><index>1</index>"
      "<load-oid>cpu_utilization(1)</load-oid></cpu>"
      "</cpus>"
      "<interfaces><interface><name>R&amp;D &lt;lab&gt;</name>"
      "<description>R&amp;D &lt;lab&gt;</description><admin-status>UP</admin-status>"
      "<operational-status>UP</operational-status>"
      "<interface-type>ethernet-csmacd</interface-type>"
      "<inbound-errors-oid>network_interface_incoming(R&amp;D &lt;lab&gt;,errors)"
      "</inbound-errors-oid>"
      "<outbound-errors-oid>network_interface_outgoing(R&amp;D &lt;lab&gt;,errors)"
      "</outbound-errors-oid>"
      "<inbound-traffic-oid>network_interface_incoming(R&amp;D &lt;lab&gt;,bytes)"
      "</inbound-traffic-oid>"
      "<outbound-traffic-oid>network_interface_outgoing(R&amp;D &lt;lab&gt;,bytes)"
      "</outbound-traffic-oid>"
      "<admin-status-oid></admin-status-oid><operational-status-oid></operational-status-oid>"
      "</interface></interfaces>"
      "<memories><memory><name>Memory 1</name><description>Memory 1</description>"
      "<storage-type>RAM</storage-type>"
      "<total-space-oid>memory_size(total)</total-space-oid>"
      "<free-space-oid>memory_size(free)</free-space-oid></memory></memories>"
      "<storages>"
      "<storage><name>n-FIXED_DISK</name><description>d-FIXED_DISK</description>"
      "<mount>m-FIXED_DISK</mount><storage-type>FIXED_DISK</storage-type>"
      "<total-space-oid>filesystem_size(d-FIXED_DISK,total)</total-space-oid>"
      "<used-space-oid>filesystem_size(d-FIXED_DISK,used)</used-space-oid>"
      "<pused-space-oid>filesystem_size(d-FIXED_DISK,pused)</pused-space-oid></storage>"
      "<storage><name>n-NETWORK_DISK</name><description>d-NETWORK_DISK</description>"
      "<mount>m-NETWORK_DISK</mount><storage-type>NETWORK_DISK</storage-type>"
      "<total-space-oid>filesystem_size(d-NETWORK_DISK,total)</total-space-oid>"
      "<used-space-oid>filesystem_size(d-NETWORK_DISK,used)</used-space-oid>"
      "<pused-space-oid>filesystem_size(d-NETWORK_DISK,pused)</pused-space-oid></storage>"
      "</storages>"
      "<system-description><description>the system</description><up-time>-1</up-time>"
      "<contact></contact><name>box</name><location></location><organization></organization>"
      "<description-oid>host_information</description-oid><up-time-oid>host_uptime</up-time-oid>"
      "<contact-oid></contact-oid><name-oid>host_name</name-oid><location-oid></location-oid>"
      "</system-description>"
      "</capabilities></host></hosts></discovery>";
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  EXPECT_EQ(expected, buildCapabilitiesDocument(retriever));
  // One build clears the cache exactly once; this must be read before the second build below adds
  // to the count.
  EXPECT_EQ(1, retriever.clears);
  EXPECT_TRUE(logger.has("DEBUG", "Number of Interfaces = 1"));
  EXPECT_TRUE(logger.has("DEBUG", "Number of Memories = 1"));
  // The count covers all five records the retriever returned, although just two of them become
  // storage elements.
  EXPECT_TRUE(logger.has("DEBUG", "Number of Storages = 5"));

  EXPECT_EQ(expected, buildCapabilitiesDocument(retriever));  // the same host, the same text

  // A failed listing must cost only its own section: interfaces stays as an empty element and the
  // memories still follow it.
  retriever.interfacesFail = true;
  std::string document = buildCapabilitiesDocument(retriever);
  EXPECT_NE(std::string::npos, document.find("</cpus><interfaces></interfaces><memories>"));
}

// A host whose names hold the characters XML reserves still gives a document
// that parses and names them exactly.
TEST_F(CapabilitiesTest, HostileNamesGiveAWellFormedDocument) {
  TempDir proc;
  TempDir sys;
  TempDir mounts;
  // The directory name carries all five characters that XML reserves, and no space, since the
  // mount table separates its fields with spaces.
  const std::string odd = mounts.path() + "/a&b<c>\"d'";
  // Writing a file inside the directory is what makes the mount point exist on disk.
  mounts.write("a&b<c>\"d'/.keep", "");
  proc.write("self/mounts", "/dev/vdz " + odd + " ext4 rw 0 0\n");
  proc.write("cpuinfo", "processor\t: 0\n");
  sys.write("class/net/x&<y/ifindex", "3\n");
  sys.write("class/net/x&<y/type", "1\n");
  sys.write("class/net/x&<y/operstate", "up\n");
  std::vector<platform::NetworkLink> links = {{"x&<y", IFF_UP | IFF_RUNNING}};
  // The hook gets the address of a local vector, so it must be set back to null before that vector
  // goes away.
  platform::setNetworkLinksForTesting(&links);
  platform::setProcRoot(proc.path());
  platform::setSysRoot(sys.path());
  std::string document;
  std::thread([&] {
    WindowsDataRetriever retriever("windows", "64", &config_);
    document = buildCapabilitiesDocument(retriever);
  }).join();
  // Put back ahead of the assertions, because a failing ASSERT leaves the test at once and would
  // hand the made-up roots to later tests.
  platform::setNetworkLinksForTesting(nullptr);
  platform::setProcRoot("");
  platform::setSysRoot("");

  TiXmlDocument parsed;
  ASSERT_TRUE(parseXmlWithinLimits(document, parsed)) << document;
  std::vector<const TiXmlElement*> interfaces = items(parsed, "interfaces", "interface");
  ASSERT_EQ(1u, interfaces.size());
  // The parser turns entities back into characters, so the comparison is with the plain name and
  // not its escaped form.
  EXPECT_EQ("x&<y", childText(interfaces[0], "name"));
  EXPECT_EQ("network_interface_incoming(x&<y,bytes)",
            childText(interfaces[0], "inbound-traffic-oid"));
  std::set<std::string> storages;
  for (const TiXmlElement* storage : items(parsed, "storages", "storage")) {
    storages.insert(childText(storage, "name"));
    if (childText(storage, "name") == odd) {
      EXPECT_EQ("filesystem_size(" + odd + ",total)", childText(storage, "total-space-oid"));
    }
  }
  // Also guards the check inside the loop, which would simply not run if the odd name were missing
  // or altered.
  EXPECT_EQ(std::set<std::string>{odd}, storages) << document;
}

// Whether the text is UTF-8 (RFC 3629) made only of characters that XML 1.0
// allows; *where gets the offset of the first fault.
bool isXmlInUtf8(const std::string& text, size_t* where) {
  for (size_t i = 0; i < text.size();) {
    *where = i;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The leading bits give the length: 110 means two bytes, 1110 three and 11110 four. A stray
    // continuation byte, 10 in front, matches none of them and gets 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                    : (lead >> 3) == 30 ? 4 : 0;
    // A zero length is refused here, as is a character whose bytes run past the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    // The mask drops the length bits. For C3 A9 it is 0x1F, leaving 3; the next byte adds 0x29, so
    // the code is 3 * 64 + 41 = 0xE9.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The smallest code that needs this many bytes. C0 AF decodes to 0x2F, which is below 0x80 and
    // would fit in one byte, so it is refused.
    const uint32_t shortest = length == 1 ? 0 : length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < shortest) return false;  // overlong
    // The gaps leave out most control characters, the surrogates and FFFE and FFFF. ED A0 80
    // decodes to D800 and falls in the surrogate gap; F4 90 80 80 decodes to 110000, just past the
    // upper end.
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                         (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                         (code >= 0x10000 && code <= 0x10FFFF);
    if (!allowed) return false;
    i += length;
  }
  return true;
}

// Control bytes and bytes that are not UTF-8 in the host's names would make
// the document one that XML readers refuse: each is shown as '?', and
// characters that are UTF-8 stay.
TEST_F(CapabilitiesTest, NamesBecomeXmlCharactersInUtf8) {
  TempDir proc;
  TempDir sys;
  TempDir mounts;
  const std::string named = "x\x01y\x1b";
  // Each pair is the raw directory name and the form expected in the document. Every refused byte
  // becomes its own question mark, so a bad sequence of three bytes gives three, while the valid
  // C3 A9 stays.
  const std::vector<std::pair<std::string, std::string>> mountNames = {
      {"caf\xe9", "caf?"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"over\xc0\xaflong", "over??long"},
      {"sur\xed\xa0\x80rogate", "sur???rogate"},
      {"big\xf4\x90\x80\x80", "big????"},
      {"non\xef\xbf\xbe" "char", "non?char"},
      {"cut\xe2\x82", "cut??"},
  };
  std::string table;
  for (const auto& mount : mountNames) {
    // Creates a directory under the raw bytes, so that the mount table line added next points at
    // something real.
    mounts.write(mount.first + "/.keep", "");
    table += "/dev/vdz " + mounts.file(mount.first) + " ext4 rw 0 0\n";
  }
  proc.write("self/mounts", table);
  proc.write("cpuinfo", "processor\t: 0\n");
  sys.write("class/net/" + named + "/ifindex", "3\n");
  sys.write("class/net/" + named + "/type", "1\n");
  sys.write("class/net/" + named + "/operstate", "up\n");
  std::vector<platform::NetworkLink> links = {{named, IFF_UP | IFF_RUNNING}};
  platform::setNetworkLinksForTesting(&links);
  platform::setProcRoot(proc.path());
  platform::setSysRoot(sys.path());
  std::string document;
  std::thread([&] {
    WindowsDataRetriever retriever("windows", "64", &config_);
    document = buildCapabilitiesDocument(retriever);
  }).join();
  platform::setNetworkLinksForTesting(nullptr);
  platform::setProcRoot("");
  platform::setSysRoot("");

  size_t where = 0;
  // where is the offset of the fault when the check fails, so the message shows the forty bytes
  // from there.
  EXPECT_TRUE(isXmlInUtf8(document, &where)) << "at " << where << ": " << document.substr(where, 40);
  EXPECT_NE(std::string::npos, document.find("<name>x?y?</name>")) << document;
  EXPECT_NE(std::string::npos, document.find("network_interface_incoming(x?y?,bytes)"));
  for (const auto& mount : mountNames) {
    // file() is used here just to build the expected path; no directory with the question marks
    // was made.
    EXPECT_NE(std::string::npos, document.find("<name>" + mounts.file(mount.second) + "</name>"))
        << mount.second;
  }
}

// The document of this machine against the system's own tools.
TEST_F(CapabilitiesTest, DocumentOfThisMachine) {
  std::string document;
  std::thread([&] {
    WindowsDataRetriever retriever("windows", "64", &config_);
    document = buildCapabilitiesDocument(retriever);
  }).join();
  TiXmlDocument parsed;
  ASSERT_TRUE(parseXmlWithinLimits(document, parsed)) << document;

  std::vector<const TiXmlElement*> cpus = items(parsed, "cpus", "cpu");
  // One per online processor (plain nproc would follow this process's affinity).
  EXPECT_EQ(std::stoul(referenceToolOutput("getconf _NPROCESSORS_ONLN")), cpus.size());
  // The indexes must run from 0 without gaps and in document order.
  for (size_t i = 0; i < cpus.size(); ++i) EXPECT_EQ(std::to_string(i), childText(cpus[i], "index"));

  // ip -o link: "<index>: <name>[@<peer>]: <flags> ... link/<type> ..."; tunnels are left out.
  std::set<std::string> expectedInterfaces;
  std::istringstream links(referenceToolOutput("ip -o link"));
  std::string line;
  const std::set<std::string> tunnels = {"none", "ipip", "gre", "sit", "tunnel6", "gre6"};
  while (std::getline(links, line)) {
    // For a line starting "2: eth0@if5: <UP>", the three cuts give "eth0@if5: <UP>...", then
    // "eth0@if5", then "eth0".
    std::string name = line.substr(line.find(": ") + 2);
    name = name.substr(0, name.find(": "));
    name = name.substr(0, name.find('@'));
    std::string::size_type link = line.find("link/");
    // Takes what stands between "link/" and the next space, such as ether. If no space follows,
    // the length becomes huge and substr stops at the end of the line.
    std::string type = line.substr(link + 5, line.find(' ', link) - link - 5);
    if (tunnels.count(type) == 0) expectedInterfaces.insert(name);
  }
  std::set<std::string> interfaces;
  for (const TiXmlElement* e : items(parsed, "interfaces", "interface")) {
    interfaces.insert(childText(e, "name"));
  }
  EXPECT_EQ(expectedInterfaces, interfaces);

  std::set<std::string> mountPoints;
  std::istringstream table(readFile("/proc/self/mounts"));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string device, point;
    // The first two fields of a mount line are the device and the mount point; the rest is not
    // needed.
    fields >> device >> point;
    mountPoints.insert(point);
  }
  std::set<std::string> storages;
  for (const TiXmlElement* e : items(parsed, "storages", "storage")) {
    std::string mount = childText(e, "mount");
    storages.insert(mount);
    // The literal is two backslashes. Such names are not looked up in the mount table, but they
    // have already been put in the storages set.
    if (mount.compare(0, 2, "\\\\") == 0) continue;  // the volume walk's names
    EXPECT_EQ(1u, mountPoints.count(mount)) << mount;
    for (const char* pseudo : {"/proc", "/sys", "/dev/pts", "/sys/fs/cgroup"}) {
      EXPECT_NE(pseudo, mount);
    }
  }
  // A chroot may list no mount at its root.
  if (mountPoints.count("/") != 0) {
    EXPECT_EQ(1u, storages.count("/")) << document;
  }

  const TiXmlElement* system = TiXmlHandle(&parsed)
                                   .FirstChild("discovery")
                                   .FirstChild("hosts")
                                   .FirstChild("host")
                                   .FirstChild("capabilities")
                                   .FirstChild("system-description")
                                   .ToElement();
  ASSERT_NE(nullptr, system);
  char host[256] = {0};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
  // cut.
  gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(host, childText(system, "name"));
  // stod reads the first number in the file, the seconds since boot. It is read after the document
  // was built, so the two differ a little and five seconds are allowed.
  double uptime = std::stod(readFile("/proc/uptime"));
  EXPECT_NEAR(uptime, std::stod(childText(system, "up-time")), 5.0);
}

// Requests build documents on many threads at once, all on the one retriever
// of the process, whose disk listing must not run twice at the same time.
TEST_F(CapabilitiesTest, DocumentsBuiltAtOnceOnOneRetrieverAgree) {
  auto storagesOf = [](const std::string& document) {
    TiXmlDocument parsed;
    std::set<std::string> mounts;
    // A document that does not parse gives an empty set, which then differs from the expected one
    // and fails the test.
    if (!parseXmlWithinLimits(document, parsed)) return mounts;
    for (const TiXmlElement* e : items(parsed, "storages", "storage")) {
      mounts.insert(childText(e, "mount"));
    }
    return mounts;
  };
  // One slot for each of the eight threads. The vector is not resized and each thread writes only
  // its own slot, so no lock is needed; expected is filled before the threads start and only read
  // afterwards.
  std::vector<std::set<std::string>> found(8);
  std::set<std::string> expected;
  std::thread([&] {
    WindowsDataRetriever retriever("windows", "64", &config_);
    expected = storagesOf(buildCapabilitiesDocument(retriever));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < found.size(); ++t) {
      threads.emplace_back([&, t] {
        // The slot gathers the union of all rounds, plus a marker for a round that differs. With
        // "/" expected, an empty result after a good round makes the slot "/" and "<differs>", two
        // entries against one, and the loop ends early.
        for (int i = 0; i < 10 && found[t].size() <= expected.size(); ++i) {
          std::set<std::string> mounts = storagesOf(buildCapabilitiesDocument(retriever));
          found[t].insert(mounts.begin(), mounts.end());
          // The marker is needed because a listing that lost a mount would vanish in the union
          // with the full ones.
          if (mounts != expected) found[t].insert("<differs>");
        }
      });
    }
    // The joins come before the retriever leaves its scope, as all eight threads use it.
    for (std::thread& thread : threads) thread.join();
  }).join();
  // Without this, eight empty listings would agree with an empty expected one and pass.
  ASSERT_FALSE(expected.empty());
  for (const std::set<std::string>& mounts : found) EXPECT_EQ(expected, mounts);
}

TEST(CapabilitiesManagerTest, HoldsOneText) {
  CapabilitiesManager* manager = CapabilitiesManager::getInstance();
  EXPECT_EQ(manager, CapabilitiesManager::getInstance());
  // The instance is shared by the whole process, so this holds only if nothing that ran earlier
  // has set a text.
  EXPECT_EQ("", manager->getCapabilities());
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  manager->initialize();
  // Compares the full list of lines, so initialize must log this one message and nothing else.
  EXPECT_EQ(std::vector<std::string>{"INFO Capabilities Manager initialized."}, logger.lines());
  manager->setCapabilities("<first/>");
  manager->setCapabilities("<second/>");
  // The second text replaces the first; nothing is appended.
  EXPECT_EQ("<second/>", manager->getCapabilities());
}

}  // namespace
}  // namespace quorvanta
