#ifndef QUORVANTA_LIB_WIN32_WINDOWSDATARETRIEVER_H_
#define QUORVANTA_LIB_WIN32_WINDOWSDATARETRIEVER_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/DataRetriever.h"
#include "lib/MetricCommand.h"
#include "platform/Com.h"
#include "platform/OsVersion.h"
#include "platform/Volumes.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

// The data retriever of this platform. Construction detects the operating
// system's name, initialises COM on the calling thread and connects to the
// ROOT\WMI and ROOT\CIMV2 namespaces; failures there are logged and ignored.
//
// Host facts come from the platform layer: processors, network adapters and
// their counters, the host name, the up time and the own memory use. The
// disk discovery merges seven sources (the storage tool's LUNs, logical
// drives, volume mount points, iSCSI devices, network connections, mapped
// disks and WMI mount points) into one record per storage.
//
// Threads: the interface lock guards the interface-name map; nothing guards
// the disk map, so getDisks and clearCache must not run at the same time.
class WindowsDataRetriever : public DataRetriever {
 public:
  WindowsDataRetriever(const std::string& osType, const std::string& architecture,
                       ConfigurationFileAccess* config);
  ~WindowsDataRetriever() override;

  bool getCpus(std::vector<CpuInfo*>& cpus, std::string& error) override;
  bool getInterfaces(std::vector<InterfaceInfo*>& interfaces, std::string& error,
                     bool byHostName) override;
  bool getMemories(std::vector<MemoryInfo*>& memories, std::string& error) override;
  bool getDisks(std::vector<DiskInfo*>& disks, std::string& error) override;
  bool getHostInfo(HostInfo& host, std::string& error) override;
  bool getUptime(int32_t& seconds, std::string& error) override;
  bool getAgentMemory(int32_t& bytes, std::string& error) override;
  bool getCpuCapabilities(std::vector<std::string>& capabilities, const std::string& index,
                          std::string& error) override;
  bool getInterfaceCapabilities(std::vector<std::string>& capabilities,
                                const std::string& name, std::string& error) override;
  bool getMemoryCapabilities(std::vector<std::string>& capabilities, const std::string& name,
                             std::string& error) override;
  bool getFileSystemCapabilities(std::vector<std::string>& capabilities,
                                 const std::string& name, std::string& error) override;
  bool getHostCapabilities(std::vector<std::string>& capabilities, const std::string& name,
                           std::string& error) override;
  bool getNetworkInterfaceStatistics(std::vector<InterfaceCounters*>& counters,
                                     const std::string& name, std::string& error) override;

  // Empties the disk map; the interface-name map is left alone.
  void clearCache() override;

  std::string getOsName() const { return osName_; }

  // The name for a version record: the family's name for the version (each
  // ends in a blank), the service-pack text, then " (x64 version)".
  static std::string osNameFor(const platform::OsVersion& version);

  // A narrow text as a COM string.
  static platform::ComString toBstr(const std::string& text);

  // Runs a command and answers its trimmed output; the LUN listing runs the
  // storage tool through the metric engine's runRemoteCommand.
  typedef std::function<std::string(const MetricCommand&)> CommandRunner;
  // Test seam: the runner used from now on; an empty one restores the real.
  static void setCommandRunnerForTesting(const CommandRunner& runner);

 protected:
  // Merges a normalised copy of the record into the disk map, updates the
  // entry it matches, or drops it; the record itself is never kept. lun: the
  // record comes from the storage tool, and is stored in its own layout.
  void mergeDisk(const DiskInfo& record, bool lun);
  // True when some entry's alias equals the text.
  bool findDiskByAlias(const std::string& alias) const;
  // Appends the map's records in key order, handing them over, and empties it.
  void handOutDisks(std::vector<DiskInfo*>& disks);

 private:
  typedef std::function<void(const platform::WmiObject&)> WmiObjectHandler;

  bool collectLunDisks();
  bool collectDriveDisks();
  bool collectVolumeDisks();
  void scanVolume(const platform::MountedVolume& volume,
                  const std::vector<platform::MountedVolume>& volumes);
  void addMountPointDisk(const std::string& volumePath, const std::string& mountPoint,
                         const std::string& target);
  bool collectIscsiDisks();
  bool collectNetworkConnectionDisks();
  bool collectMappedDisks();
  bool collectMountPointDisks();
  void onDiskSourceDone() {}
  bool runWmiQuery(const platform::WmiServices* services, const char* query, bool stopOnError,
                   bool endOnFailure, const WmiObjectHandler& handle);
  void mergeLunListing(const std::string& listing);

  void detectOsName();
  bool initializeCom();
  bool connectWmi();
  bool connectCimv2();
  bool connectNamespace(const std::string& name, const std::string& connectedText,
                        std::unique_ptr<platform::WmiLocator>* locator,
                        std::unique_ptr<platform::WmiServices>* services);
  bool listHostAddresses(std::vector<InterfaceInfo*>& interfaces);
  bool listAdapters(std::vector<InterfaceInfo*>& interfaces);
  void listAdaptersUnlessMapped(const std::string& name);
  void rememberAdapterNames(const std::string& friendlyName, const std::string& description);

  ZThread::FastMutex interfaceLock_;
  std::string osName_;
  // The merge table of one getDisks: owns its records until they are handed out.
  std::map<std::string, std::unique_ptr<DiskInfo>> disks_;
  platform::HResult lastComResult_;
  std::unique_ptr<platform::WmiLocator> wmiLocator_;
  std::unique_ptr<platform::WmiServices> wmiServices_;
  std::unique_ptr<platform::WmiLocator> cimv2Locator_;
  std::unique_ptr<platform::WmiServices> cimv2Services_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_WINDOWSDATARETRIEVER_H_
