#ifndef QUORVANTA_LIB_DATARETRIEVER_H_
#define QUORVANTA_LIB_DATARETRIEVER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvanta/InterfaceInfo.h"

namespace quorvanta {

class ConfigurationFileAccess;

// The source of host facts. The base keeps what does not depend on the
// platform (the agent's address, the platform and architecture words, the
// last upgrade's status, the cache of interface names); a platform subclass
// does the rest. List operations append new records that the caller owns.
class DataRetriever {
 public:
  // The configuration is not owned and must outlive the retriever.
  DataRetriever(const std::string& osType, const std::string& architecture,
                ConfigurationFileAccess* config);
  virtual ~DataRetriever();

  // ListenIP when set, otherwise the first address of the host name that
  // does not begin "127.", otherwise empty. Never fails.
  virtual std::string getAgentIp();
  virtual std::string getOsType();
  virtual std::string getArchitecture();

  // Reads last_upgrade_status.txt in the temporary-file directory. False,
  // with both outputs untouched, when the file cannot be read or holds only
  // comments and empty lines.
  virtual bool getLastUpgradeStatus(std::string& time, std::string& status);

  virtual bool getCpus(std::vector<CpuInfo*>& cpus, std::string& error) = 0;
  virtual bool getInterfaces(std::vector<InterfaceInfo*>& interfaces, std::string& error,
                             bool byHostName) = 0;
  virtual bool getMemories(std::vector<MemoryInfo*>& memories, std::string& error) = 0;
  virtual bool getDisks(std::vector<DiskInfo*>& disks, std::string& error) = 0;
  virtual bool getHostInfo(HostInfo& host, std::string& error) = 0;
  virtual bool getUptime(int32_t& seconds, std::string& error) = 0;
  virtual bool getAgentMemory(int32_t& bytes, std::string& error) = 0;
  virtual bool getCpuCapabilities(std::vector<std::string>& capabilities,
                                  const std::string& index, std::string& error) = 0;
  virtual bool getInterfaceCapabilities(std::vector<std::string>& capabilities,
                                        const std::string& name, std::string& error) = 0;
  virtual bool getMemoryCapabilities(std::vector<std::string>& capabilities,
                                     const std::string& name, std::string& error) = 0;
  virtual bool getFileSystemCapabilities(std::vector<std::string>& capabilities,
                                         const std::string& name, std::string& error) = 0;
  virtual bool getHostCapabilities(std::vector<std::string>& capabilities,
                                   const std::string& name, std::string& error) = 0;
  virtual bool getNetworkInterfaceStatistics(std::vector<InterfaceCounters*>& counters,
                                             const std::string& name,
                                             std::string& error) = 0;

  // Empties the interface-name map, without its lock.
  virtual void clearCache();

  // The process-wide instance; ProcessingException before one is set.
  static DataRetriever* getInstance();
  // Installs the instance (a previous one is not deleted); null raises.
  static DataRetriever* setInstance(DataRetriever* instance);

 protected:
  ConfigurationFileAccess* getConfig() const { return config_; }

  // Friendly name -> description and description -> description.
  std::map<std::string, std::string> interfaceNames_;
  std::map<std::string, std::string>::iterator lookupPosition_;

 private:
  std::string osType_;
  std::string architecture_;
  ConfigurationFileAccess* config_;
};

// A new retriever for this platform ("windows", "64"); the caller owns it.
DataRetriever* createDataRetriever(ConfigurationFileAccess* config);

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_DATARETRIEVER_H_
