/*
 * Builds the host's identity text, its name and its uptime. uname joins the computer name, the
 * data retriever's description, the version and the processor word with " : " between them, while
 * uptime asks the performance monitor for a counter. The naming helpers only map numbers to words
 * and touch no shared state.
 */
#include <cstdint>

#include "lib/DataRetriever.h"
#include "lib/win32/PerfMonitor.h"
#include "lib/SystemMetrics.h"
#include "platform/HostNames.h"
#include "quorvanta/InterfaceInfo.h"

namespace quorvanta {

namespace {

// Counter name indexes: the object "System" and its counter "System Up Time".
const uint32_t kSystemObject = 2;
const uint32_t kSystemUpTime = 674;

// A return of 0 from the platform call means success. On failure the name is empty, so uname's
// text then starts with " : ".
std::string computerNameOrEmpty() {
  std::string name;
  return platform::computerName(&name) == 0 ? name : std::string();
}

std::string win9xName(int minor) {
  switch (minor) {
    case 0:
      return "95";
    case 10:
      return "98";
    case 90:
      return "Me";
    default:
      return "Unknown";
  }
}

// Any minor number other than 0 and 1 is named "Server 2003".
std::string nt5Name(int minor) {
  switch (minor) {
    case 0:
      return "2000";
    case 1:
      return "XP";
    default:
      return "Server 2003";
  }
}

}  // namespace

// The result brings its own leading " : ", so uname adds none before it. The test for major 5 must
// stay ahead of the general NT branch, which would otherwise take those versions too. For example,
// NT 5.1 with the pack "Service Pack 2" gives " : Windows XP Service Pack 2", and without a pack
// no space is left at the end.
std::string SystemMetrics::versionText(const platform::OsVersion& version) {
  const std::string& pack = version.servicePack;
  if (version.platformId == platform::kPlatformWin9x) {
    return " : Windows " + win9xName(version.minor) + pack;
  }
  if (version.platformId == platform::kPlatformNt && version.major == 5) {
    return " : Windows " + nt5Name(version.minor) + (pack.empty() ? "" : " ") + pack;
  }
  if (version.platformId == platform::kPlatformNt) {
    return " : Windows NT " + std::to_string(version.major) + ". " + std::to_string(version.minor) +
           " " + pack;
  }
  // A system outside the Windows families names its kernel, as the data
  // retriever's name of it does.
  if (!version.kernel.empty()) return " : " + version.kernel;
  return " : Windows [Unknown Version]";
}

// The numbers have gaps; one without a case, such as 5, answers "unknown" and raises nothing.
std::string SystemMetrics::architectureWord(int architecture) {
  switch (architecture) {
    case 0:
      return "Intel IA-32";
    case 1:
      return "MIPS";
    case 2:
      return "Alpha";
    case 3:
      return "PowerPC";
    case 6:
      return "Intel IA-64";
    case 9:
      return "AMD-64";
    case 10:
      return "IA-32 on IA-64";
    default:
      return "unknown";
  }
}

ResultInfo* SystemMetrics::uname(const MetricCommand&) {
  HostInfo host;
  std::string error;
  DataRetriever::getInstance()->getHostInfo(host, error);
  const platform::OsVersion version = platform::readOsVersion();
  std::string text = computerNameOrEmpty() + " : " + host.description + versionText(version) +
                     " : " + architectureWord(version.processorArchitecture);
  return new ResultInfo(text);
}

ResultInfo* SystemMetrics::uptime(const MetricCommand&) {
  PerfMonitor* monitor = PerfMonitor::getInstance();
  // The path has the form \object\counter, with both names fetched from the monitor by index
  // rather than written out here.
  const std::string path =
      "\\" + monitor->getCounterName(kSystemObject) + "\\" + monitor->getCounterName(kSystemUpTime);
  return new ResultInfo(monitor->getCounterValue(path));
}

ResultInfo* SystemMetrics::hostname(const MetricCommand&) {
  return new ResultInfo(computerNameOrEmpty());
}

}  // namespace quorvanta
