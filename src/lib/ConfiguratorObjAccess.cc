/*
 * Keeps one lock-guarded configuration store for the process and turns a .conf file into its XML
 * counterpart. A caller obtains the holder, initializes it with a path whose extension selects the
 * store class, then reaches the store through the holder or the two require functions, which throw
 * instead of returning null. Conversion works on the held store: overrides are set in it, the
 * document is built from it, and the old file is set aside before or after the write, depending on
 * whether the names match.
 */
#include "lib/ConfiguratorObjAccess.h"

#include <iostream>
#include <vector>

#include "lib/ConfigurationConverter.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/StandardConfigurationFileAccess.h"
#include "lib/Utils.h"
#include "platform/FileReplacement.h"
#include "platform/FileSystem.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

typedef ZThread::Guard<ZThread::FastMutex> Lock;

const char* const kDefaultXmlFileName = "conf\\quorvanta_agentd.xml";

void say(const std::string& message) { std::cout << message << std::endl; }

// The file and line are arguments so that the exception carries the throwing site. initialize
// depends on this not returning, because it dereferences its store afterwards.
[[noreturn]] void throwException(const char* file, int line, const std::string& message) {
  throw Exception(file, line, message.c_str(), 0);
}

// The XML configuration, written as the configuration's save writes it.
bool writeXml(const std::string& path, const std::string& document) {
  std::string error;
  if (platform::writeFileAtomically(path, document,
                                    platform::LastLink::kFollowedFromTrustedDirectories, &error)) {
    return true;
  }
  QV_LOG_ERROR("Unable to write " << path << ": " << error);
  return false;
}

}  // namespace

ConfiguratorObjAccess* ConfiguratorObjAccess::instance = nullptr;
// Never destroyed: threads still running at exit may take it.
ZThread::FastMutex& ConfiguratorObjAccess::instanceLock = *new ZThread::FastMutex();

ConfiguratorObjAccess::ConfiguratorObjAccess() : configuration_(nullptr), initialized_(false) {}

ConfiguratorObjAccess::~ConfiguratorObjAccess() { delete configuration_; }

ConfiguratorObjAccess* ConfiguratorObjAccess::getInstance() {
  Lock guard(instanceLock);
  if (instance == nullptr) instance = new ConfiguratorObjAccess();
  return instance;
}

// Deletes the store too, so pointers from getConfigurationFileAccess end here. The next
// getInstance makes an empty holder that needs initialize again.
void ConfiguratorObjAccess::deleteInstance() {
  Lock guard(instanceLock);
  delete instance;
  instance = nullptr;
}

void ConfiguratorObjAccess::initialize(const std::string& path, bool withDescriptions) {
  Lock guard(instanceLock);
  if (initialized_) {
    QV_LOG_DEBUG("Already initialized, ignoring the request");
    return;
  }
  std::string::size_type dot = path.rfind('.');
  if (dot == std::string::npos) {
    throwException(__FILE__, __LINE__,
                   "Config file extension missing, .conf or .xml is expected - " + path);
  }
  // Only the text after the last dot counts, and case matters: "agent.v2.xml" gives "xml", while
  // "agent.XML" is refused.
  const std::string extension = path.substr(dot + 1);
  ConfigurationFileAccess* store = nullptr;
  if (extension == "conf") {
    store = new StandardConfigurationFileAccess(path);
  } else if (extension == "xml") {
    store = new ConfigurationFileAccess(path, withDescriptions);
  } else {
    throwException(__FILE__, __LINE__,
                   "Invalid config file extension, Only .conf or .xml is accepted - " + path);
  }
  // Reached only with a new store in hand, so an unknown extension or a throwing constructor
  // leaves the previous store held.
  delete configuration_;
  configuration_ = store;
  // A store that failed to load stays held but leaves this false, so a later initialize tries
  // again and replaces it.
  initialized_ = store->isLoaded();
}

ConfigurationFileAccess* ConfiguratorObjAccess::getConfigurationFileAccess() {
  Lock guard(instanceLock);
  return configuration_;
}

bool ConfiguratorObjAccess::backupFile(const std::string& path) {
  const std::string backup = path + ".old";
  const bool backupExists = platform::pathExists(backup);
  if (backupExists) say("Backup file exists, removing it");
  // The move replaces an older backup in one step, so it is never lost
  // before the new copy is in place.
  if (!platform::renameFile(path, backup)) {
    if (backupExists) say("Failed to remove backup file");
    say("Error in file back up");
    return false;
  }
  if (backupExists) say("Removed backup file");
  say("File backed up successfully");
  return true;
}

std::string ConfiguratorObjAccess::getXmlFileName(const std::string& path) {
  if (path.empty()) return kDefaultXmlFileName;
  std::string::size_type dot = path.rfind('.');
  if (dot == std::string::npos) {
    say("Config file extension missing, .conf or .xml is expected - " + path);
    return kDefaultXmlFileName;
  }
  // "conf\a.conf" gives "conf\a.xml"; a path already ending in ".xml" gives itself, the case
  // writeXmlReplacing handles separately.
  const std::string prefix = path.substr(0, dot);
  say("name = " + path + ", prefix = " + prefix + ", extention = " + path.substr(dot + 1));
  return prefix + ".xml";
}

void ConfiguratorObjAccess::applyOverrides(ConfigurationFileAccess& store,
                                           const std::string& overrides) {
  std::vector<std::string> pairs;
  splitByDelimiters(overrides, pairs, "|");
  for (const std::string& pair : pairs) {
    // Splitting at the first equals sign lets a value contain more of them: "A=1|B=x=y" sets A to
    // "1" and B to "x=y".
    std::string::size_type equals = pair.find('=');
    if (equals == std::string::npos) {
      say("Each property/value pair must be separated by equals sign, ignoring.");
      continue;
    }
    store.setValue(pair.substr(0, equals), pair.substr(equals + 1), true);
  }
}

bool ConfiguratorObjAccess::writeXmlReplacing(const std::string& confPath,
                                              const std::string& xmlPath,
                                              const std::string& document) {
  if (platform::nativePath(confPath) != platform::nativePath(xmlPath)) {
    if (!writeXml(xmlPath, document)) return false;
    // The XML file is already in place, so a failed backup is only reported and the conversion
    // still succeeds.
    backupFile(confPath);
    return true;
  }
  // The new file takes the old one's name: set the old one aside first and
  // put it back when the new one cannot be written.
  const bool backedUp = backupFile(confPath);
  if (writeXml(xmlPath, document)) return true;
  // Without a backup the old file was never moved, so there is nothing to put back.
  if (backedUp) platform::renameFile(confPath + ".old", confPath);
  return false;
}

bool ConfiguratorObjAccess::convertToXml(const std::string& path, const std::string& overrides) {
  ConfigurationFileAccess* store = getConfigurationFileAccess();
  if (store == nullptr) {
    say("Failed to get ConfigurationFileAccess object.");
    return false;
  }
  const std::string xmlFileName = getXmlFileName(path);
  // Must precede building the document, or the overrides would be missing from it. They stay in
  // the held store even when the write then fails.
  applyOverrides(*store, overrides);
  if (!writeXmlReplacing(path, xmlFileName, buildDescribedConfiguration(*store))) {
    say("Failed to create xml config file [" + xmlFileName + "]");
    return false;
  }
  say("Created new xml config file [" + xmlFileName);
  return true;
}

namespace {

ConfigurationFileAccess& requireConfiguration(bool loaded) {
  ConfiguratorObjAccess* holder = ConfiguratorObjAccess::getInstance();
  if (holder == nullptr) throwException(__FILE__, __LINE__, "Cannot access Configuration");
  ConfigurationFileAccess* store = holder->getConfigurationFileAccess();
  // The null test must come first, since isLoaded is called on the store.
  if (store == nullptr || !(loaded ? store->isLoaded() : holder->isInitialized())) {
    throwException(__FILE__, __LINE__,
                   "Cannot access ConfigurationFileAccess or xml is poorly formed.");
  }
  return *store;
}

}  // namespace

ConfigurationFileAccess& requireLoadedConfiguration() { return requireConfiguration(true); }

ConfigurationFileAccess& requireInitializedConfiguration() { return requireConfiguration(false); }

}  // namespace quorvanta
