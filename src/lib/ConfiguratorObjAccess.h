#ifndef QUORVANTA_LIB_CONFIGURATOROBJACCESS_H_
#define QUORVANTA_LIB_CONFIGURATOROBJACCESS_H_

#include <string>

#include "zthread/FastMutex.h"

namespace quorvanta {

class ConfigurationFileAccess;

// The process-wide holder of one configuration store, made from a ".xml" or
// a ".conf" file, for code that is handed no configuration pointer.
class ConfiguratorObjAccess {
 public:
  static ConfiguratorObjAccess* getInstance();
  static void deleteInstance();

  // Makes the store for the path once; throws Exception for a missing or
  // unknown extension and for a .conf file that cannot be read.
  void initialize(const std::string& path, bool withDescriptions = false);
  // The held store, or null before one was made.
  ConfigurationFileAccess* getConfigurationFileAccess();
  bool isInitialized() const { return initialized_; }

  // Moves the file to its ".old" name (an older copy is replaced only once
  // the move succeeds).
  bool backupFile(const std::string& path);
  std::string getXmlFileName(const std::string& path);
  // Writes the XML configuration (described layout, default property table)
  // for the held store next to the .conf file, then moves the .conf file to
  // its ".old" name. False, with the .conf file left in place, when there is
  // no store or the XML file could not be written.
  bool convertToXml(const std::string& path, const std::string& overrides);

  virtual ~ConfiguratorObjAccess();

 private:
  ConfiguratorObjAccess();
  ConfiguratorObjAccess(const ConfiguratorObjAccess&) = delete;
  ConfiguratorObjAccess& operator=(const ConfiguratorObjAccess&) = delete;

  void applyOverrides(ConfigurationFileAccess& store, const std::string& overrides);
  bool writeXmlReplacing(const std::string& confPath, const std::string& xmlPath,
                         const std::string& document);

  static ConfiguratorObjAccess* instance;
  static ZThread::FastMutex& instanceLock;

  ConfigurationFileAccess* configuration_;
  bool initialized_;
};

// The held store for readers without a configuration pointer: throws
// Exception "Cannot access Configuration" without a holder, and "Cannot access
// ConfigurationFileAccess or xml is poorly formed." without a loaded store.
ConfigurationFileAccess& requireLoadedConfiguration();
// The same, but the test is the holder's: a store that loaded when it was
// made passes, even when a later reload of its file failed.
ConfigurationFileAccess& requireInitializedConfiguration();

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_CONFIGURATOROBJACCESS_H_
