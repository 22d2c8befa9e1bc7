/*
 * Answers the host questions that need no platform code and holds the pointer to the process-wide
 * retriever. The address comes from the configuration or, failing that, from the subclass's
 * getInterfaces; the upgrade status is parsed from a small tagged text file. setInstance must run
 * before getInstance, which throws until then.
 */
#include "lib/DataRetriever.h"

#include <atomic>

#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/FileUtils.h"
#include "lib/LogManager.h"
#include "lib/StringUtils.h"
#include "platform/ReadableFile.h"

namespace quorvanta {

namespace {

std::atomic<DataRetriever*> instance(nullptr);

const char kNotInitialized[] = "Defect:DataRetriever is not initialized.";
const char kStatusFileName[] = "last_upgrade_status.txt";
const std::string kTimeTag = "LAST_UPGRADE_TIME:";
const std::string kStatusTag = "LAST_UPGRADE_STATUS:";

}  // namespace

// interfaceNames_ must stay declared before lookupPosition_: members are built in declaration
// order, and the iterator is taken from the map.
DataRetriever::DataRetriever(const std::string& osType, const std::string& architecture,
                             ConfigurationFileAccess* config)
    : lookupPosition_(interfaceNames_.end()),
      osType_(osType),
      architecture_(architecture),
      config_(config) {}

DataRetriever::~DataRetriever() {}

std::string DataRetriever::getOsType() { return osType_; }

std::string DataRetriever::getArchitecture() { return architecture_; }

std::string DataRetriever::getAgentIp() {
  std::string listenIp = config_->getStringOrDefault("ListenIP", "");
  if (!listenIp.empty()) return listenIp;

  std::vector<InterfaceInfo*> interfaces;
  std::string error;
  getInterfaces(interfaces, error, true);
  QV_LOG_DEBUG("Number of Interfaces = " << interfaces.size());
  std::string address;
  for (InterfaceInfo* record : interfaces) {
    if (address.empty() && !startsWith(record->ip, "127.")) address = record->ip;
    delete record;
  }
  return address;
}

bool DataRetriever::getLastUpgradeStatus(std::string& time, std::string& status) {
  std::string path;
  FileUtils(*config_).getFilePath(kStatusFileName, path);
  platform::ReadableFile file;
  if (!file.open(path)) {
    QV_LOG_DEBUG("File does not exist:" << path);
    return false;
  }

  // Results gather in copies so that a read error midway leaves the caller's strings unchanged.
  // When a tag repeats, the last line wins.
  std::string foundTime = time;
  std::string foundStatus = status;
  bool sawLine = false;
  std::string line;
  while (file.readLine(&line)) {
    line = trimSpaces(line);
    if (line.empty()) continue;
    if (line[0] == '#') {
      QV_LOG_DEBUG("This is comment, ignoring");
      continue;
    }
    // Set for any line that is neither empty nor a comment, so a file without either tag still
    // returns true with both values as passed in.
    sawLine = true;
    std::string::size_type position = line.find(kTimeTag);
    if (position != std::string::npos) {
      QV_LOG_DEBUG("Found LAST_UPGRADE_TIME at: " << position);
      foundTime = trimSpaces(line.substr(kTimeTag.size()));
      QV_LOG_DEBUG("Result = " << foundTime);
    }
    position = line.find(kStatusTag);
    if (position != std::string::npos) {
      QV_LOG_DEBUG("Found LAST_UPGRADE_STATUS at: " << position);
      foundStatus = trimSpaces(line.substr(kStatusTag.size()));
      QV_LOG_DEBUG("Result = " << foundStatus);
    }
  }
  // readLine ends the loop on a failure as well as at the end of the file; this tells them apart.
  if (file.error() != 0) {
    QV_LOG_DEBUG("File does not exist:" << path);
    return false;
  }
  if (!sawLine) return false;
  time = foundTime;
  status = foundStatus;
  return true;
}

void DataRetriever::clearCache() {
  if (!interfaceNames_.empty()) interfaceNames_.clear();
  // Clearing the map invalidates iterators to its elements, so the saved position must be reset
  // with it.
  lookupPosition_ = interfaceNames_.end();
}

DataRetriever* DataRetriever::getInstance() {
  DataRetriever* current = instance.load();
  if (current == nullptr) throw ProcessingException(__FILE__, __LINE__, kNotInitialized, 0);
  return current;
}

DataRetriever* DataRetriever::setInstance(DataRetriever* retriever) {
  if (retriever == nullptr) throw ProcessingException(__FILE__, __LINE__, kNotInitialized, 0);
  QV_LOG_DEBUG("Initializing the instance");
  instance.store(retriever);
  return retriever;
}

}  // namespace quorvanta
