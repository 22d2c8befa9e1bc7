#ifndef QUORVANTA_LIB_WIN32_WINDOWSDATARETRIEVER_H_
#define QUORVANTA_LIB_WIN32_WINDOWSDATARETRIEVER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/DataRetriever.h"
#include "platform/Com.h"
#include "platform/OsVersion.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

// The data retriever of this platform. Construction detects the operating
// system's name, initialises COM on the calling thread and connects to the
// ROOT\WMI and ROOT\CIMV2 namespaces; failures there are logged and ignored.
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

 private:
  void detectOsName();
  bool initializeCom();
  bool connectWmi();
  bool connectCimv2();
  bool connectNamespace(const std::string& name, const std::string& connectedText,
                        std::unique_ptr<platform::WmiLocator>* locator,
                        std::unique_ptr<platform::WmiServices>* services);
  bool listHostAddresses(std::vector<InterfaceInfo*>& interfaces);

  ZThread::FastMutex interfaceLock_;
  std::string osName_;
  std::map<std::string, DiskInfo*> disks_;
  platform::HResult lastComResult_;
  std::unique_ptr<platform::WmiLocator> wmiLocator_;
  std::unique_ptr<platform::WmiServices> wmiServices_;
  std::unique_ptr<platform::WmiLocator> cimv2Locator_;
  std::unique_ptr<platform::WmiServices> cimv2Services_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_WIN32_WINDOWSDATARETRIEVER_H_
